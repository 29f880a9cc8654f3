// What a person would notice on a rendered screen, measured in the page itself. Each function is
// handed to page.evaluate, so it must not use anything from this module's scope.

/**
 * Layout and contrast of the screen as it stands (every scroll position at its origin):
 * - content above or left of the scroll origin of the page or of a scrolling element, which no
 *   scrolling can bring into view;
 * - text cut off sideways by its own box, an ancestor's clip or the window, unless it is cut with
 *   an ellipsis;
 * - a page that scrolls sideways;
 * - text below 4.5:1 contrast against the background it is drawn on (backgrounds and opacities
 *   composited from the root down).
 * Answers a list of problem texts, empty when there is none.
 */
export function inspectScreen() {
  const problems = []
  window.scrollTo(0, 0)
  for (const element of document.querySelectorAll('*')) if (element.scrollTop || element.scrollLeft) element.scrollTo(0, 0)
  const canvas = document.createElement('canvas')
  canvas.width = canvas.height = 1
  const paint = canvas.getContext('2d', { willReadFrequently: true })
  // Any CSS colour as [r, g, b, a] with channels 0..1, through the browser's own parser.
  const rgba = (color) => {
    paint.clearRect(0, 0, 1, 1)
    paint.fillStyle = '#000'
    paint.fillStyle = color
    paint.fillRect(0, 0, 1, 1)
    const [r, g, b, a] = paint.getImageData(0, 0, 1, 1).data
    // Premultiplied by the canvas, and a transparent colour has no channels left: undo it.
    return a === 0 ? [0, 0, 0, 0] : [r / 255, g / 255, b / 255, a / 255]
  }
  const over = (top, below, alpha = top[3]) => [0, 1, 2].map((i) => top[i] * alpha + below[i] * (1 - alpha)).concat(1)
  const luminance = (color) =>
    [0, 1, 2]
      .map((i) => (color[i] <= 0.04045 ? color[i] / 12.92 : ((color[i] + 0.055) / 1.055) ** 2.4))
      .reduce((sum, channel, i) => sum + channel * [0.2126, 0.7152, 0.0722][i], 0)
  const contrast = (a, b) => {
    const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x)
    return (light + 0.05) / (dark + 0.05)
  }
  const describe = (element) => {
    const text = (element.innerText || element.value || element.getAttribute('aria-label') || '').trim().replace(/\s+/g, ' ')
    const slot = element.dataset?.slot ? `[${element.dataset.slot}]` : ''
    return `<${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}${slot}> "${text.slice(0, 40)}"`
  }
  const isShown = (element) => {
    const style = getComputedStyle(element)
    if (style.visibility === 'hidden' || style.display === 'none') return false
    const rect = element.getBoundingClientRect()
    return rect.width > 0 && rect.height > 0
  }
  const clips = (style) => style.overflowX !== 'visible' || style.overflowY !== 'visible'
  const ownText = (element) =>
    [...element.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '')
  const isField = (element) =>
    (element instanceof HTMLInputElement && !['checkbox', 'radio', 'hidden', 'file'].includes(element.type) && element.value !== '') ||
    (element instanceof HTMLTextAreaElement && element.value !== '') ||
    element instanceof HTMLSelectElement

  const root = document.documentElement
  if (root.scrollWidth > root.clientWidth + 1) problems.push(`the page scrolls sideways: ${root.scrollWidth} px wide in ${root.clientWidth} px`)

  for (const element of document.body.querySelectorAll('*')) {
    if (!isShown(element) || element.closest('[aria-hidden="true"]')) continue
    const rect = element.getBoundingClientRect()

    // Above or left of a scroll origin: nothing brings it into view.
    if (rect.bottom > 0.5 && rect.top < -0.5) problems.push(`${describe(element)} starts ${Math.round(-rect.top)} px above the page`)
    if (rect.right > 0.5 && rect.left < -0.5) problems.push(`${describe(element)} starts ${Math.round(-rect.left)} px left of the page`)
    for (let scroller = element.parentElement; scroller && scroller !== document.body; scroller = scroller.parentElement) {
      const style = getComputedStyle(scroller)
      if (!['auto', 'scroll'].includes(style.overflowY) && !['auto', 'scroll'].includes(style.overflowX)) continue
      const box = scroller.getBoundingClientRect()
      const top = box.top + scroller.clientTop - scroller.scrollTop
      const left = box.left + scroller.clientLeft - scroller.scrollLeft
      if (rect.top < top - 0.5) problems.push(`${describe(element)} sits ${Math.round(top - rect.top)} px above the scroll origin of ${describe(scroller)}`)
      if (rect.left < left - 0.5) problems.push(`${describe(element)} sits ${Math.round(left - rect.left)} px left of the scroll origin of ${describe(scroller)}`)
    }

    const texts = ownText(element)
    if (texts.length === 0 && !isField(element)) continue

    // Cut off sideways: the text's extent against its own box, each clipping ancestor and the window.
    if (texts.length) {
      const range = document.createRange()
      range.setStartBefore(texts[0])
      range.setEndAfter(texts.at(-1))
      const extent = range.getBoundingClientRect()
      const ellipsis = (holder) => {
        const style = getComputedStyle(holder)
        return style.textOverflow === 'ellipsis' || (style.webkitLineClamp !== 'none' && style.webkitLineClamp !== '')
      }
      for (let holder = element; holder; holder = holder.parentElement) {
        const style = getComputedStyle(holder)
        const box = holder === root ? { left: 0, right: root.clientWidth } : holder.getBoundingClientRect()
        const clipping = holder === root || clips(style)
        if (!clipping) continue
        const inner = holder === root ? box : { left: box.left + holder.clientLeft, right: box.left + holder.clientLeft + holder.clientWidth }
        const cut = extent.right > inner.right + 1 || extent.left < inner.left - 1
        if (cut && !ellipsis(holder) && !ellipsis(element)) {
          problems.push(`${describe(element)} is cut off sideways by ${holder === root ? 'the window' : describe(holder)}`)
          break
        }
      }
    }

    // Contrast: composite the backgrounds from the root down, opacity groups on the way.
    const chain = []
    for (let node = element; node; node = node.parentElement) chain.unshift(node)
    let backdrop = [1, 1, 1, 1]
    const groups = []
    for (const node of chain) {
      const style = getComputedStyle(node)
      const opacity = Number(style.opacity)
      if (opacity < 1) groups.push({ opacity, outside: backdrop })
      const background = rgba(style.backgroundColor)
      if (background[3] > 0) backdrop = over(background, backdrop)
    }
    const style = getComputedStyle(element)
    const ink = rgba(style.color)
    let text = over(ink, backdrop)
    let ground = backdrop
    for (const { opacity, outside } of groups.reverse()) {
      text = over(text, outside, opacity)
      ground = over(ground, outside, opacity)
    }
    const ratio = contrast(text, ground)
    if (ratio < 4.5) problems.push(`${describe(element)} has a contrast of ${ratio.toFixed(2)}:1 (${style.color} on its background)`)
  }
  return problems
}

/** The focused element and what its focus outline looks like, for the Tab walk. */
export function focusedOutline() {
  const element = document.activeElement
  if (!element || element === document.body) return null
  if (!element.dataset.tabSeen) element.dataset.tabSeen = String(document.querySelectorAll('[data-tab-seen]').length + 1)
  const style = getComputedStyle(element)
  const rect = element.getBoundingClientRect()
  const reach = parseFloat(style.outlineWidth) + parseFloat(style.outlineOffset)
  const outline = { top: rect.top - reach, bottom: rect.bottom + reach, left: rect.left - reach, right: rect.right + reach }
  // Where a clipping ancestor or the window hides part of the outline.
  let clippedBy = null
  const inside = (box) => outline.top >= box.top - 0.5 && outline.bottom <= box.bottom + 0.5 && outline.left >= box.left - 0.5 && outline.right <= box.right + 0.5
  if (!inside({ top: 0, left: 0, bottom: innerHeight, right: innerWidth })) clippedBy = 'the window'
  for (let holder = element.parentElement; holder && !clippedBy; holder = holder.parentElement) {
    const holderStyle = getComputedStyle(holder)
    if (holderStyle.overflowX === 'visible' && holderStyle.overflowY === 'visible') continue
    const box = holder.getBoundingClientRect()
    const inner = { top: box.top + holder.clientTop, left: box.left + holder.clientLeft, bottom: box.top + holder.clientTop + holder.clientHeight, right: box.left + holder.clientLeft + holder.clientWidth }
    if (!inside(inner)) clippedBy = `<${holder.tagName.toLowerCase()}${holder.dataset.slot ? `[${holder.dataset.slot}]` : ''}>`
  }
  const label = (element.innerText || element.getAttribute('aria-label') || element.id || '').trim().replace(/\s+/g, ' ').slice(0, 40)
  return {
    seen: element.dataset.tabSeen,
    name: `<${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}> "${label}"`,
    focusVisible: element.matches(':focus-visible'),
    scroller: ['auto', 'scroll'].includes(style.overflowY) && element.scrollHeight > element.clientHeight,
    disabled: element.matches(':disabled'),
    style: [style.outlineStyle, style.outlineWidth, style.outlineOffset, style.outlineColor],
    clippedBy,
  }
}
