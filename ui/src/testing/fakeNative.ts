// A stand-in for the program's native commands, written from their contract; tests replace the
// bridge module with it (vi.mock) and keep the real errorText.
import { vi, type Mock } from 'vitest'
import type { NativeBridge } from '../native/nativeBridge'

export type FakeNative = { [K in keyof NativeBridge]: Mock<(...args: any[]) => any> } & { reset(): void }

export function createFakeNative(): FakeNative {
  const fake = {
    getAppInfo: vi.fn(),
    openPath: vi.fn(),
    revealPath: vi.fn(),
    getSecret: vi.fn(),
    setSecret: vi.fn(),
    deleteSecret: vi.fn(),
    isInstalled: vi.fn(),
    installPackage: vi.fn(),
    runAutomation: vi.fn(),
    cancelRun: vi.fn(),
    reset() {
      fake.getAppInfo.mockReset().mockResolvedValue({ version: '0.1.2', os: 'windows' })
      fake.openPath.mockReset().mockResolvedValue(null)
      fake.revealPath.mockReset().mockResolvedValue(null)
      fake.getSecret.mockReset().mockResolvedValue(null)
      fake.setSecret.mockReset().mockResolvedValue(null)
      fake.deleteSecret.mockReset().mockResolvedValue(null)
      fake.isInstalled.mockReset().mockResolvedValue(true)
      fake.installPackage.mockReset().mockResolvedValue(undefined)
      fake.runAutomation.mockReset()
      fake.cancelRun.mockReset().mockResolvedValue(null)
    },
  }
  fake.reset()
  return fake
}
