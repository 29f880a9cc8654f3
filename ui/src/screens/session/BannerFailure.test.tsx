import { render, screen } from '@testing-library/react'
import { beforeEach, expect, it, vi } from 'vitest'
import { backend } from '../../backend/pageBackend'
import * as native from '../../native/nativeBridge'
import type { FakeBackend } from '../../testing/fakeBackend'
import type { FakeNative } from '../../testing/fakeNative'
import { SessionGate } from './SessionGate'

vi.mock('../../backend/pageBackend', async () => (await import('../../testing/mockModules')).fakeBackendModule())
vi.mock('../../native/nativeBridge', async (importOriginal) =>
  (await import('../../testing/mockModules')).fakeNativeModule(importOriginal),
)
// The banner itself fails to draw.
vi.mock('../update-banner/UpdateBanner', () => ({
  UpdateBanner: () => {
    throw new Error('cannot draw the banner')
  },
}))

beforeEach(() => {
  ;(backend as unknown as FakeBackend).reset()
  ;(native as unknown as FakeNative).reset()
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})

it('keeps the sign-in screen when the update banner cannot be drawn', async () => {
  render(<SessionGate />)
  expect(await screen.findByRole('heading', { name: 'Larkspire' })).toBeTruthy()
  expect(document.querySelector('[data-slot="login-screen"]')).not.toBeNull()
})
