/**
 * A value from outside (a manifest, a run event) as text to show: a text as it is, a finite
 * number or a boolean written out, anything else none, so a screen never shows "undefined",
 * "NaN" or "[object Object]".
 */
export function plainText(value: unknown): string | undefined {
  if (typeof value === 'string') return value
  if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') return String(value)
  return undefined
}
