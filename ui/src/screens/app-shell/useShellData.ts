import { useCallback, useEffect, useRef, useState } from 'react'
import { backend } from '../../backend/pageBackend'
import type { Entitlement } from '../../backend/records'
import { getAppInfo, type AppInfo } from '../../native/nativeBridge'
import { profileFromRow } from '../../backend/profile'
import { texts, type ProfileState } from './shellRules'

export const RELOAD_INTERVAL_MS = 300_000

export type ShellData = {
  appInfo: AppInfo | undefined
  profile: ProfileState
  entitlements: Entitlement[] | null
  loadError: string | null
  reload: () => void
}

/**
 * The signed-in user's profile and entitlements, loaded at once, every five minutes and whenever
 * the window gains the focus. Reloads may overlap; each applies its answer when it comes, and a
 * failed one keeps what was shown.
 */
export function useShellData(userId: string): ShellData {
  const [appInfo, setAppInfo] = useState<AppInfo | undefined>(undefined)
  const [profile, setProfile] = useState<ProfileState>(undefined)
  const [entitlements, setEntitlements] = useState<Entitlement[] | null>(null)
  const [loadError, setLoadError] = useState<string | null>(null)
  const mounted = useRef(false)

  const reload = useCallback(() => {
    void (async () => {
      const [profileAnswer, entitlementAnswer] = await Promise.all([
        backend.fetchProfile(userId),
        backend.fetchEntitlements(),
      ])
      if (!mounted.current) return
      if (profileAnswer.error || entitlementAnswer.error) {
        setLoadError(texts.loadFailed)
        return
      }
      setLoadError(null)
      setProfile(profileFromRow(profileAnswer.data ?? null))
      setEntitlements(entitlementAnswer.data ?? [])
    })().catch(() => mounted.current && setLoadError(texts.loadFailed))
  }, [userId])

  useEffect(() => {
    mounted.current = true
    reload()
    const timer = setInterval(reload, RELOAD_INTERVAL_MS)
    window.addEventListener('focus', reload)
    getAppInfo().then(
      (info) => mounted.current && setAppInfo(info),
      () => undefined,
    )
    return () => {
      mounted.current = false
      clearInterval(timer)
      window.removeEventListener('focus', reload)
    }
  }, [reload])

  return { appInfo, profile, entitlements, loadError, reload }
}
