export function satisfies(nodeVersion: string, range: string): boolean
