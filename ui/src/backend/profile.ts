import type { ProfileRow } from './records'

/** The signed-in user's profile as the interface holds it, made from its `profiles` row. */
export type Profile = {
  id: string
  org_id: string | null
  full_name: string | null
  role: string | null
  org_name: string
}

export function profileFromRow(row: ProfileRow | null): Profile | null {
  if (!row) return null
  return {
    id: row.id,
    org_id: row.org_id ?? null,
    full_name: row.full_name ?? null,
    role: row.role ?? null,
    org_name: row.organizations?.name ?? '',
  }
}
