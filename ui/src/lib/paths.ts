/**
 * A path's folder part (with its last separator) and the name after it; slash and backslash both
 * separate. A path without separator is all name; one that ends in a separator has no name.
 */
export function splitPath(path: string): { folder: string; name: string } {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1
  return { folder: path.slice(0, cut), name: path.slice(cut) }
}
