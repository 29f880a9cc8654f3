import type { Entitlement } from '../backend/records'
import type { AppInfo } from '../native/nativeBridge'
import { compareVersions } from './versions'

export const osDisplayNames: Readonly<Record<string, string>> = {
  windows: 'Windows',
  macos: 'macOS',
  linux: 'Linux',
}

function systemName(os: string): string {
  return Object.hasOwn(osDisplayNames, os) ? (osDisplayNames[os] as string) : 'dieses Betriebssystem'
}

const dateFormat = new Intl.DateTimeFormat('de-CH', { day: 'numeric', month: 'long', year: 'numeric' })

/** The date of a timestamp as German text, in the computer's time zone. */
export function formatDate(timestamp: string): string {
  return dateFormat.format(new Date(timestamp))
}

export const availabilityTexts = {
  preparing: 'Diese Automation wird gerade für Sie vorbereitet und ist in Kürze verfügbar.',
  otherSystem: (system: string) => `Diese Automation gibt es nicht für ${system}.`,
  newerApp: 'Diese Automation braucht eine neuere Version von Larkspire. Bitte aktualisieren Sie die App.',
  paused: 'Diese Automation ist zurzeit pausiert. Bei Fragen melden Sie sich bei Ostrel Forge.',
  expired: (date: string) =>
    `Die Freischaltung ist am ${date} abgelaufen. Für eine Verlängerung melden Sie sich bei Ostrel Forge.`,
  locked: 'Ihr Konto ist zurzeit gesperrt. Bitte melden Sie sich bei Ostrel Forge.',
} as const

/**
 * Why the entitlement cannot run on this computer, or null when it can. Expiry is judged against
 * the backend's clock, not the computer's.
 */
export function blockReason(entitlement: Entitlement, app: AppInfo): string | null {
  if (entitlement.usable === true) {
    const { manifest, version } = entitlement
    // A manifest without its platform list or minimum version is incomplete: not ready yet. The
    // platform is judged first, so only a manifest for this system needs its minimum version.
    if (!version || !manifest || !Array.isArray(manifest.platforms)) return availabilityTexts.preparing
    if (!manifest.platforms.includes(app.os)) return availabilityTexts.otherSystem(systemName(app.os))
    if (typeof manifest.min_app_version !== 'string') return availabilityTexts.preparing
    if (compareVersions(manifest.min_app_version, app.version) > 0) return availabilityTexts.newerApp
    return null
  }
  if (entitlement.status === 'paused') return availabilityTexts.paused
  const { expires_at: expiresAt, server_now: serverNow } = entitlement
  if (expiresAt && Date.parse(expiresAt) <= Date.parse(serverNow))
    return availabilityTexts.expired(formatDate(expiresAt))
  return availabilityTexts.locked
}
