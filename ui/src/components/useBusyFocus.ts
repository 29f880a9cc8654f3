import { useCallback, useEffect, useLayoutEffect, useRef, type RefObject } from 'react'

export type BusyFocus<T extends HTMLElement> = {
  /** The busy area that holds the focus meanwhile; give it `tabIndex={busy ? -1 : undefined}`. */
  region: RefObject<T | null>
  /** Called as an action starts: notes the focused element that the busy state will disable. */
  remember: () => void
}

/**
 * Disabling the focused button (or field) for an action drops the focus to the page body, and a
 * screen reader loses its place. While `busy`, the focus waits on `region`; when the action ends
 * it goes back to the element it came from, unless something else has taken it since.
 */
export function useBusyFocus<T extends HTMLElement>(busy: boolean): BusyFocus<T> {
  const region = useRef<T>(null)
  const origin = useRef<HTMLElement | null>(null)
  const held = useRef(false)

  const remember = useCallback(() => {
    const active = document.activeElement
    origin.current = active instanceof HTMLElement && active !== document.body ? active : null
  }, [])

  // Before the browser has drawn the disabled controls, so the focus never lands on the body.
  useLayoutEffect(() => {
    if (!busy || !region.current) return
    const active = document.activeElement
    const lost = active === null || active === document.body || active === origin.current
    if (origin.current && lost && origin.current.matches(':disabled')) {
      region.current.focus({ preventScroll: true })
      held.current = true
    }
  }, [busy])

  useEffect(() => {
    if (busy || !held.current) return
    held.current = false
    const control = origin.current
    origin.current = null
    const active = document.activeElement
    const waiting = active === null || active === document.body || active === region.current
    if (waiting && control?.isConnected && !control.matches(':disabled')) control.focus()
  }, [busy])

  return { region, remember }
}
