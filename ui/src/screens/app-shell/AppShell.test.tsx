import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { backend } from '../../backend/pageBackend'
import * as native from '../../native/nativeBridge'
import { fakeEntitlement, profileRow, type FakeBackend } from '../../testing/fakeBackend'
import type { FakeNative } from '../../testing/fakeNative'
import { AppShell } from './AppShell'
import { texts } from './shellRules'
import { RELOAD_INTERVAL_MS } from './useShellData'

vi.mock('../../backend/pageBackend', async () => (await import('../../testing/mockModules')).fakeBackendModule())
vi.mock('../../native/nativeBridge', async (importOriginal) =>
  (await import('../../testing/mockModules')).fakeNativeModule(importOriginal),
)

const fake = backend as unknown as FakeBackend
const fakeNative = native as unknown as FakeNative
const loadFailed = { data: null, error: { message: 'offline', code: '' } }

beforeEach(() => {
  fake.reset()
  fakeNative.reset()
})
afterEach(() => vi.useRealTimers())

function renderShell() {
  return render(<AppShell userId="user-1" email="anna@example.ch" />)
}

describe('loading', () => {
  it('reads the profile of the session user and the entitlements together', async () => {
    renderShell()
    await waitFor(() => expect(fake.fetchEntitlements).toHaveBeenCalledTimes(1))
    expect(fake.fetchProfile).toHaveBeenCalledWith('user-1')
    expect(await screen.findByText('Anna Muster')).toBeTruthy()
    expect(screen.getByText('Muster AG')).toBeTruthy()
    expect(screen.getByText('Version 0.1.2')).toBeTruthy()
  })

  it('shows the session e-mail, no version and an empty main area while the first loads run', () => {
    fake.fetchProfile.mockReturnValue(new Promise(() => {}))
    fakeNative.getAppInfo.mockReturnValue(new Promise(() => {}))
    renderShell()
    expect(document.querySelector('[data-slot="profile-name"]')?.textContent).toBe('anna@example.ch')
    expect(screen.queryByText(/^Version /)).toBeNull()
    expect(screen.getByRole('main').textContent).toBe('')
  })

  it('shows the list placeholders once app_info answers, while no entitlements have loaded', async () => {
    fake.fetchEntitlements.mockReturnValue(new Promise(() => {}))
    renderShell()
    expect(await screen.findByRole('heading', { name: 'Ihre Automationen' })).toBeTruthy()
  })

  it('leaves out the version and keeps the main area empty when app_info fails', async () => {
    fakeNative.getAppInfo.mockRejectedValue('Etwas ging schief.')
    renderShell()
    await screen.findByText('Anna Muster')
    expect(screen.queryByText(/^Version /)).toBeNull()
    expect(screen.getByRole('main').textContent).toBe('')
  })

  it('offers the whole user and organisation name on hover, where one line may cut them', async () => {
    renderShell()
    await screen.findByText('Muster AG')
    expect(document.querySelector('[data-slot="profile-name"]')?.getAttribute('title')).toBe('Anna Muster')
    expect(document.querySelector('[data-slot="org-name"]')?.getAttribute('title')).toBe('Muster AG')
  })

  it('shows the session e-mail for an empty full name', async () => {
    fake.fetchProfile.mockResolvedValue({ data: { ...profileRow, full_name: '' }, error: null })
    renderShell()
    await screen.findByText('Muster AG')
    expect(document.querySelector('[data-slot="profile-name"]')?.textContent).toBe('anna@example.ch')
  })

  it('warns that the account has no company when there is no profile row, also over an open page', async () => {
    fake.fetchEntitlements.mockResolvedValue({ data: [fakeEntitlement()], error: null })
    renderShell()
    fireEvent.click(await screen.findByRole('button', { name: /Rechnungen exportieren/ }))
    expect(screen.getByRole('button', { name: 'Alle Automationen' })).toBeTruthy()
    fake.fetchProfile.mockResolvedValue({ data: null, error: null })
    act(() => void window.dispatchEvent(new Event('focus')))
    expect((await screen.findByRole('status')).textContent).toBe(texts.noCompany)
    expect(screen.queryByRole('button', { name: 'Alle Automationen' })).toBeNull()
  })
})

describe('reloads', () => {
  it('reloads when the window gains the focus and every five minutes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    renderShell()
    await waitFor(() => expect(fake.fetchEntitlements).toHaveBeenCalledTimes(1))
    act(() => void window.dispatchEvent(new Event('focus')))
    expect(fake.fetchEntitlements).toHaveBeenCalledTimes(2)
    act(() => vi.advanceTimersByTime(RELOAD_INTERVAL_MS - 1))
    expect(fake.fetchEntitlements).toHaveBeenCalledTimes(2)
    act(() => vi.advanceTimersByTime(1))
    expect(fake.fetchEntitlements).toHaveBeenCalledTimes(3)
  })

  it('stops reloading when the shell goes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] })
    const { unmount } = renderShell()
    await waitFor(() => expect(fake.fetchEntitlements).toHaveBeenCalledTimes(1))
    unmount()
    window.dispatchEvent(new Event('focus'))
    vi.advanceTimersByTime(RELOAD_INTERVAL_MS * 2)
    expect(fake.fetchEntitlements).toHaveBeenCalledTimes(1)
  })

  it('keeps the list and the profile after a failed reload and shows the error above them', async () => {
    fake.fetchEntitlements.mockResolvedValue({ data: [fakeEntitlement()], error: null })
    renderShell()
    await screen.findByRole('button', { name: /Rechnungen exportieren/ })
    fake.fetchProfile.mockResolvedValue(loadFailed)
    act(() => void window.dispatchEvent(new Event('focus')))
    expect((await screen.findByRole('alert')).textContent).toBe(texts.loadFailed)
    expect(screen.getByRole('button', { name: /Rechnungen exportieren/ })).toBeTruthy()
    expect(screen.getByText('Anna Muster')).toBeTruthy()
  })

  it('shows the error row alone when the first load fails, and retries on request', async () => {
    fake.fetchEntitlements.mockResolvedValue(loadFailed)
    renderShell()
    expect((await screen.findByRole('alert')).textContent).toBe(texts.loadFailed)
    fake.fetchEntitlements.mockResolvedValue({ data: [fakeEntitlement()], error: null })
    fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }))
    await screen.findByRole('button', { name: /Rechnungen exportieren/ })
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('lets the later answer of two overlapping reloads win', async () => {
    renderShell()
    await waitFor(() => expect(fake.fetchEntitlements).toHaveBeenCalledTimes(1))
    let first!: (value: unknown) => void
    fake.fetchEntitlements.mockReturnValueOnce(new Promise((resolve) => (first = resolve)))
    act(() => void window.dispatchEvent(new Event('focus')))
    fake.fetchEntitlements.mockResolvedValueOnce({ data: [fakeEntitlement({ name: 'Zweite Antwort' })], error: null })
    act(() => void window.dispatchEvent(new Event('focus')))
    await screen.findByRole('button', { name: /Zweite Antwort/ })
    await act(async () => first({ data: [fakeEntitlement({ name: 'Erste Antwort' })], error: null }))
    expect(screen.getByRole('button', { name: /Erste Antwort/ })).toBeTruthy()
  })
})

describe('navigation', () => {
  it('opens a page from the list and comes back by the sidebar entry', async () => {
    fake.fetchEntitlements.mockResolvedValue({ data: [fakeEntitlement()], error: null })
    renderShell()
    fireEvent.click(await screen.findByRole('button', { name: /Rechnungen exportieren/ }))
    expect(screen.getByRole('button', { name: 'Alle Automationen' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Automationen' }))
    expect(screen.getByRole('button', { name: /Rechnungen exportieren/ })).toBeTruthy()
  })

  it('opens each page at its top, whatever the list was scrolled to', async () => {
    fake.fetchEntitlements.mockResolvedValue({ data: [fakeEntitlement()], error: null })
    renderShell()
    const card = await screen.findByRole('button', { name: /Rechnungen exportieren/ })
    const main = screen.getByRole('main')
    Object.defineProperty(main, 'scrollTop', { value: 400, writable: true })
    fireEvent.click(card)
    expect(main.scrollTop).toBe(0)
    main.scrollTop = 250
    fireEvent.click(screen.getByRole('button', { name: 'Alle Automationen' }))
    expect(main.scrollTop).toBe(0)
  })

  it('keeps an open page over a reload of the same version and starts it afresh for a new one', async () => {
    const base = fakeEntitlement()
    const withInput = (version: string) =>
      fakeEntitlement({ version, manifest: { ...base.manifest!, inputs: [{ key: 'month', type: 'text', label: 'Monat', default: 'März' }] } })
    fake.fetchEntitlements.mockResolvedValue({ data: [withInput('1.0.0')], error: null })
    renderShell()
    fireEvent.click(await screen.findByRole('button', { name: /Rechnungen exportieren/ }))
    const month = () => document.getElementById('input-month') as HTMLInputElement
    fireEvent.change(month(), { target: { value: 'April' } })
    act(() => void window.dispatchEvent(new Event('focus')))
    await waitFor(() => expect(fake.fetchEntitlements).toHaveBeenCalledTimes(2))
    await act(async () => {})
    expect(month().value).toBe('April')
    fake.fetchEntitlements.mockResolvedValue({ data: [withInput('1.1.0')], error: null })
    act(() => void window.dispatchEvent(new Event('focus')))
    await screen.findByText('Version 1.1.0')
    expect(month().value).toBe('März')
  })

  it('signs out without waiting for the answer', async () => {
    fake.signOut.mockReturnValue(new Promise(() => {}))
    renderShell()
    fireEvent.click(await screen.findByRole('button', { name: 'Abmelden' }))
    expect(fake.signOut).toHaveBeenCalledTimes(1)
  })
})
