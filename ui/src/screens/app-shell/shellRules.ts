import type { Profile } from '../../backend/profile'
import type { Entitlement } from '../../backend/records'
import type { AppInfo } from '../../native/nativeBridge'

/** undefined: not loaded yet; null: the read found no row. */
export type ProfileState = Profile | null | undefined

export const texts = {
  loadFailed: 'Ihre Automationen liessen sich nicht laden. Bitte prüfen Sie Ihre Internetverbindung.',
  noCompany: 'Ihr Konto ist noch keiner Firma zugeordnet. Bitte melden Sie sich bei Ostrel Forge.',
} as const

/** The name in the sidebar: the profile's, else the session's address. */
export function displayName(profile: ProfileState, email: string): string {
  return profile?.full_name ? profile.full_name : email
}

export type MainArea =
  | { kind: 'no-company' }
  | { kind: 'automation'; entitlement: Entitlement; profile: Profile; app: AppInfo }
  | { kind: 'list'; app: AppInfo }
  | { kind: 'empty' }

export type MainAreaInput = {
  profile: ProfileState
  entitlements: Entitlement[] | null
  selectedSlug: string | null
  appInfo: AppInfo | undefined
}

/** What the main area shows; the first rule that holds wins. */
export function chooseMainArea({ profile, entitlements, selectedSlug, appInfo }: MainAreaInput): MainArea {
  if (profile === null) return { kind: 'no-company' }
  const selected = selectedSlug === null ? undefined : entitlements?.find((entry) => entry.slug === selectedSlug)
  if (selected && profile && appInfo) return { kind: 'automation', entitlement: selected, profile, app: appInfo }
  if (appInfo) return { kind: 'list', app: appInfo }
  return { kind: 'empty' }
}

/** Which page the main area shows: a new one is drawn afresh, also after a drawing failure. */
export function mainAreaKey(main: MainArea): string {
  return main.kind === 'automation' ? `automation:${automationPageKey(main.entitlement)}` : main.kind
}

/** The automation page starts afresh when another version of the automation arrives. */
export function automationPageKey(entitlement: Entitlement): string {
  return JSON.stringify([entitlement.slug, entitlement.version])
}
