import { fireEvent, render, screen } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { backend } from '../../backend/pageBackend'
import type { Entitlement } from '../../backend/records'
import * as native from '../../native/nativeBridge'
import { fakeEntitlement, type FakeBackend } from '../../testing/fakeBackend'
import type { FakeNative } from '../../testing/fakeNative'
import { AppShell } from './AppShell'

vi.mock('../../backend/pageBackend', async () => (await import('../../testing/mockModules')).fakeBackendModule())
vi.mock('../../native/nativeBridge', async (importOriginal) =>
  (await import('../../testing/mockModules')).fakeNativeModule(importOriginal),
)

const fake = backend as unknown as FakeBackend
const fakeNative = native as unknown as FakeNative

beforeEach(() => {
  fake.reset()
  fakeNative.reset()
  // React reports each caught drawing error; that report is not what these tests look at.
  vi.spyOn(console, 'error').mockImplementation(() => undefined)
})

// A name that is a record cannot be drawn as text: React throws while drawing it.
const undrawable = (slug: string) => fakeEntitlement({ grant_id: `grant-${slug}`, slug, name: { de: 'x' } as unknown as string })

describe('a drawing failure stays in its area', () => {
  it('leaves out a card that cannot be drawn and keeps the others and the sidebar', async () => {
    const list: Entitlement[] = [undrawable('bad'), fakeEntitlement({ grant_id: 'grant-good' })]
    fake.fetchEntitlements.mockResolvedValue({ data: list, error: null })
    render(<AppShell userId="user-1" email="anna@example.ch" />)
    expect(await screen.findByRole('button', { name: /Rechnungen exportieren/ })).toBeTruthy()
    expect(document.querySelectorAll('[data-slot="automation-card"]')).toHaveLength(1)
    expect(screen.getByRole('navigation', { name: 'Hauptnavigation' })).toBeTruthy()
  })

  it('shows a notice for a page that cannot be drawn, keeps the sidebar, and leads back to the list', async () => {
    // A version that is a record passes the list but not the page's footer.
    fake.fetchEntitlements.mockResolvedValue({ data: [fakeEntitlement({ version: { major: 1 } as unknown as string })], error: null })
    render(<AppShell userId="user-1" email="anna@example.ch" />)
    fireEvent.click(await screen.findByRole('button', { name: /Rechnungen exportieren/ }))
    expect(screen.getByRole('alert').textContent).toBe('Etwas ist schiefgelaufen. Bitte versuchen Sie es erneut.')
    expect(screen.getByRole('button', { name: 'Abmelden' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Automationen' }))
    expect(screen.getByRole('button', { name: /Rechnungen exportieren/ })).toBeTruthy()
    expect(screen.queryByRole('alert')).toBeNull()
  })
})
