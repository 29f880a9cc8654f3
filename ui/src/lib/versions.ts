/**
 * Compares two dotted versions by their first three parts as numbers: above 0 when a is the
 * later one, below 0 when it is the earlier, 0 when equal. A missing part counts as 0; a part that
 * is no number makes the answer NaN, which is neither above nor below 0.
 */
export function compareVersions(a: string, b: string): number {
  const left = a.split('.').map(Number)
  const right = b.split('.').map(Number)
  for (let position = 0; position < 3; position++) {
    const difference = (left[position] ?? 0) - (right[position] ?? 0)
    if (difference !== 0) return difference
  }
  return 0
}
