import { useLayoutEffect, useRef } from 'react'

/**
 * A centred column grows both ways when a message appears below its fields, so everything above
 * the message moves up by half its height. The column is centred as it stands without messages;
 * what a message adds hangs below, as far as there is room. The column's parent places it between
 * two growing spacers (auto margins would not leave the bottom margin to this).
 */
export function useSteadyColumn<T extends HTMLElement>() {
  const column = useRef<T>(null)
  useLayoutEffect(() => {
    const element = column.current
    const container = element?.parentElement
    if (!element || !container || typeof ResizeObserver === 'undefined') return
    let settled = element.offsetHeight
    const place = () => {
      const height = element.offsetHeight
      if (element.querySelector('[data-slot="notice"]') === null) {
        settled = height
        element.style.marginBottom = ''
        return
      }
      const style = getComputedStyle(container)
      const room = container.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) - settled
      element.style.marginBottom = `${-Math.max(0, Math.min(height - settled, room))}px`
    }
    const observer = new ResizeObserver(place)
    observer.observe(element)
    observer.observe(container)
    return () => observer.disconnect()
  }, [])
  return column
}
