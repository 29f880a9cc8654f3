// A stand-in for the page's backend, written from the operations the screens rely on. Tests
// replace the backend module with it (vi.mock) and steer each operation's answer.
import type { AuthChangeEvent, Session } from '@supabase/supabase-js'
import { vi, type Mock } from 'vitest'
import type { Backend } from '../backend/backendClient'
import type { Entitlement, ProfileRow } from '../backend/records'

type Listener = (event: AuthChangeEvent, session: Session | null) => void

export type FakeBackend = { [K in keyof Backend]: Mock<(...args: any[]) => any> } & {
  /** Sends an auth event to every subscriber, as the client does after a sign-in or sign-out. */
  emitAuth(session: Session | null): void
  listenerCount(): number
  /** Back to the defaults: no session, a profile row, no entitlements, every call succeeding. */
  reset(): void
}

export function fakeSession(id = 'user-1', email: string | undefined = 'anna@example.ch'): Session {
  return {
    access_token: 'access',
    refresh_token: 'refresh',
    token_type: 'bearer',
    expires_in: 3600,
    user: { id, email, aud: 'authenticated', app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' },
  } as Session
}

export const profileRow: ProfileRow = {
  id: 'user-1',
  org_id: 'org-1',
  full_name: 'Anna Muster',
  role: 'member',
  organizations: { name: 'Muster AG' },
}

export function fakeEntitlement(overrides: Partial<Entitlement> = {}): Entitlement {
  return {
    grant_id: 'grant-1',
    slug: 'invoice-export',
    automation_id: 'automation-1',
    name: 'Rechnungen exportieren',
    description: 'Exportiert die Rechnungen des Monats.',
    icon: 'table',
    version: '1.0.0',
    manifest: { entry: 'main.py', platforms: ['windows', 'linux'], min_app_version: '0.1.0', inputs: [] },
    package_path: 'invoice-export/1.0.0.zip',
    sha256: 'ab'.repeat(32),
    signature: 'c2lnbmF0dXJl',
    config: { region: 'ch' },
    usable: true,
    status: 'active',
    expires_at: null,
    server_now: '2026-03-01T12:00:00Z',
    ...overrides,
  }
}

export function createFakeBackend(): FakeBackend {
  const listeners = new Set<Listener>()
  const fake = {
    signInWithPassword: vi.fn(),
    resetPasswordForEmail: vi.fn(),
    verifyOtp: vi.fn(),
    updateUser: vi.fn(),
    signOut: vi.fn(),
    getSession: vi.fn(),
    onAuthStateChange: vi.fn(),
    fetchProfile: vi.fn(),
    fetchEntitlements: vi.fn(),
    createPackageDownloadAddress: vi.fn(),
    recordRun: vi.fn(),
    emitAuth(session: Session | null) {
      for (const listener of [...listeners]) listener(session ? 'SIGNED_IN' : 'SIGNED_OUT', session)
    },
    listenerCount: () => listeners.size,
    reset() {
      listeners.clear()
      const ok = { data: {}, error: null }
      fake.signInWithPassword.mockReset().mockResolvedValue(ok)
      fake.resetPasswordForEmail.mockReset().mockResolvedValue(ok)
      fake.verifyOtp.mockReset().mockResolvedValue(ok)
      fake.updateUser.mockReset().mockResolvedValue(ok)
      fake.signOut.mockReset().mockResolvedValue({ error: null })
      fake.getSession.mockReset().mockResolvedValue({ data: { session: null }, error: null })
      fake.onAuthStateChange.mockReset().mockImplementation((listener: Listener) => {
        listeners.add(listener)
        return { unsubscribe: () => listeners.delete(listener) }
      })
      fake.fetchProfile.mockReset().mockResolvedValue({ data: profileRow, error: null })
      fake.fetchEntitlements.mockReset().mockResolvedValue({ data: [], error: null })
      fake.createPackageDownloadAddress
        .mockReset()
        .mockResolvedValue({ data: { signedUrl: 'http://127.0.0.1:9/package.zip?token=t' }, error: null })
      fake.recordRun.mockReset()
    },
  }
  fake.reset()
  return fake
}
