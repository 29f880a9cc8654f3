import { fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { Entitlement } from '../../backend/records'
import { fakeEntitlement } from '../../testing/fakeBackend'
import { AutomationList } from './AutomationList'

const app = { version: '0.1.2', os: 'windows' }

function renderList(entitlements: Entitlement[] | null, error: string | null = null) {
  const onOpen = vi.fn()
  const onReload = vi.fn()
  render(<AutomationList entitlements={entitlements} error={error} app={app} onOpen={onOpen} onReload={onReload} />)
  return { onOpen, onReload }
}

const placeholders = () => document.querySelector('[data-slot="placeholders"]')

describe('automation list', () => {
  it('shows three busy placeholders while nothing has loaded', () => {
    renderList(null)
    expect(placeholders()?.getAttribute('aria-busy')).toBe('true')
    expect(placeholders()?.children).toHaveLength(3)
  })

  it('shows the error row alone when the first load failed, and retries on request', () => {
    const { onReload } = renderList(null, 'Fehler')
    expect(placeholders()).toBeNull()
    expect(screen.getByRole('alert').textContent).toBe('Fehler')
    fireEvent.click(screen.getByRole('button', { name: 'Erneut versuchen' }))
    expect(onReload).toHaveBeenCalledTimes(1)
  })

  it('shows the last good list below the error of a failed reload', () => {
    renderList([fakeEntitlement()], 'Fehler')
    expect(screen.getByRole('alert')).toBeTruthy()
    expect(screen.getAllByRole('listitem')).toHaveLength(1)
  })

  it('explains an empty list', () => {
    renderList([])
    expect(screen.getByRole('heading', { name: 'Noch keine Automationen' })).toBeTruthy()
    expect(screen.queryByRole('list')).toBeNull()
  })

  it('shows one card per entitlement in the backend order, badged when it cannot run', () => {
    renderList([
      fakeEntitlement({ grant_id: 'a', name: 'Erste' }),
      fakeEntitlement({ grant_id: 'b', name: 'Zweite', usable: false }),
    ])
    const cards = screen.getAllByRole('button')
    expect(cards.map((card) => card.querySelector('h2')?.textContent)).toEqual(['Erste', 'Zweite'])
    expect(cards.map((card) => card.textContent?.includes('Nicht verfügbar'))).toEqual([false, true])
  })

  it('opens an unavailable card too', () => {
    const { onOpen } = renderList([fakeEntitlement({ slug: 'paused-one', usable: false, status: 'paused' })])
    fireEvent.click(screen.getByRole('button', { name: /Rechnungen exportieren/ }))
    expect(onOpen).toHaveBeenCalledWith('paused-one')
  })
})
