import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { backend } from '../../backend/pageBackend'
import * as native from '../../native/nativeBridge'
import { fakeSession, type FakeBackend } from '../../testing/fakeBackend'
import type { FakeNative } from '../../testing/fakeNative'
import { SessionGate } from './SessionGate'

vi.mock('../../backend/pageBackend', async () => (await import('../../testing/mockModules')).fakeBackendModule())
vi.mock('../../native/nativeBridge', async (importOriginal) =>
  (await import('../../testing/mockModules')).fakeNativeModule(importOriginal),
)

vi.mock('../../native/updater', () => ({
  checkUpdate: vi.fn(async () => ({ version: '0.2.0', downloadAndInstall: async () => undefined })),
  restartApp: vi.fn(),
}))

const fake = backend as unknown as FakeBackend
const fakeNative = native as unknown as FakeNative

beforeEach(() => {
  fake.reset()
  fakeNative.reset()
})

describe('session gate', () => {
  it('shows the spinner, then the shell for a stored session, never the sign-in screen', async () => {
    let answer!: (value: unknown) => void
    fake.getSession.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    render(<SessionGate />)
    expect(document.querySelector('[data-slot="spinner"]')).not.toBeNull()
    expect(screen.queryByRole('heading', { name: 'Larkspire' })).toBeNull()
    await act(async () => answer({ data: { session: fakeSession() }, error: null }))
    expect(screen.getByRole('navigation', { name: 'Hauptnavigation' })).toBeTruthy()
    expect(document.querySelector('[data-slot="login-screen"]')).toBeNull()
  })

  it.each([
    ['answers no session', () => fake.getSession.mockResolvedValue({ data: { session: null }, error: null })],
    ['fails', () => fake.getSession.mockRejectedValue(new Error('store unreachable'))],
  ])('shows the sign-in screen when getSession %s', async (_what, arrange) => {
    arrange()
    render(<SessionGate />)
    expect(await screen.findByRole('heading', { name: 'Larkspire' })).toBeTruthy()
    expect(document.querySelector('[data-slot="login-screen"]')).not.toBeNull()
  })

  it('shows the update banner above the sign-in screen and above the shell', async () => {
    render(<SessionGate />)
    expect((await screen.findByRole('status')).textContent).toContain('Version 0.2.0 von Larkspire ist verfügbar.')
    act(() => fake.emitAuth(fakeSession()))
    expect(screen.getByRole('status').textContent).toContain('Version 0.2.0 von Larkspire ist verfügbar.')
  })

  it('follows the auth events in and out, and unsubscribes when it goes', async () => {
    const { unmount } = render(<SessionGate />)
    await screen.findByRole('heading', { name: 'Larkspire' })
    act(() => fake.emitAuth(fakeSession()))
    expect(screen.getByRole('navigation', { name: 'Hauptnavigation' })).toBeTruthy()
    act(() => fake.emitAuth(null))
    expect(document.querySelector('[data-slot="login-screen"]')).not.toBeNull()
    unmount()
    expect(fake.listenerCount()).toBe(0)
  })

  it('keeps the shell and its data over a token refresh of the same user', async () => {
    fake.getSession.mockResolvedValue({ data: { session: fakeSession() }, error: null })
    render(<SessionGate />)
    await waitFor(() => expect(fake.fetchEntitlements).toHaveBeenCalledTimes(1))
    act(() => fake.emitAuth(fakeSession()))
    await screen.findByText('Version 0.1.2')
    expect(fake.fetchEntitlements).toHaveBeenCalledTimes(1)
  })

  it('opens the code form with the refusal text when a new password is refused after the code signed in', async () => {
    // As the client does it: a verified code signs in (an auth event), the sign-out signs out.
    fake.verifyOtp.mockImplementation(async () => (fake.emitAuth(fakeSession()), { data: {}, error: null }))
    fake.updateUser.mockResolvedValue({ data: {}, error: { status: 422 } })
    fake.signOut.mockImplementation(async () => (fake.emitAuth(null), { error: null }))
    render(<SessionGate />)
    fireEvent.click(await screen.findByRole('button', { name: 'Einladung oder Code einlösen' }))
    fireEvent.change(document.getElementById('code-email')!, { target: { value: 'anna@example.ch' } })
    fireEvent.change(document.getElementById('code')!, { target: { value: '123456' } })
    fireEvent.change(document.getElementById('new-password')!, { target: { value: 'neues-passwort' } })
    fireEvent.submit(document.querySelector('form')!)
    await waitFor(() => expect(fake.signOut).toHaveBeenCalled())
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Das Passwort wurde nicht angenommen. Bitte wählen Sie ein anderes und fordern Sie einen neuen Code an.',
    )
    expect((document.getElementById('code-email') as HTMLInputElement).value).toBe('anna@example.ch')
    // Shown once: after the next sign-in and sign-out the screen starts plain.
    act(() => fake.emitAuth(fakeSession()))
    act(() => fake.emitAuth(null))
    expect(document.getElementById('email')).not.toBeNull()
    expect(screen.queryByRole('alert')).toBeNull()
  })
})
