// Module factories for vi.mock: the backend and the native bridge replaced by their stand-ins
// (the bridge keeps its real errorText).
import { createFakeBackend } from './fakeBackend'
import { createFakeNative } from './fakeNative'

export function fakeBackendModule() {
  return { backend: createFakeBackend() }
}

export async function fakeNativeModule(importOriginal: () => Promise<object>) {
  return { ...(await importOriginal()), ...createFakeNative() }
}
