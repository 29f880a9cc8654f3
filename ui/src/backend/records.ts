// The backend's rows as the interface reads them.

/** A row of `profiles` with its embedded organisation. */
export type ProfileRow = {
  id: string
  org_id: string | null
  full_name: string | null
  role: string | null
  organizations: { name: string | null } | null
}

export type SelectOption = string | { value: string; label: string }

export type InputSpec = {
  key: string
  type: string
  label: string
  help?: string
  required?: unknown
  default?: unknown
  multiline?: boolean
  min?: number | string
  max?: number | string
  options?: SelectOption[]
  extensions?: string[]
}

export type AutomationManifest = {
  entry: string
  platforms: string[]
  min_app_version: string
  inputs?: InputSpec[]
}

/** One row of `my_entitlements`: a grant of one automation to the signed-in user. */
export type Entitlement = {
  grant_id: string
  slug: string
  automation_id: string
  name: string
  description: string
  icon: string | null
  version: string | null
  manifest: AutomationManifest | null
  package_path: string | null
  sha256: string | null
  signature: string | null
  config: unknown
  usable: boolean
  status: string
  expires_at: string | null
  server_now: string
}

/** The row inserted into `runs` after each run that returned an outcome. */
export type RunRecord = {
  org_id: string | null
  user_id: string
  automation_id: string
  version: string
  trigger: 'manual'
  status: string
  duration_ms: number
  error_type: string | null
}
