import {
  createClient,
  type AuthChangeEvent,
  type AuthError,
  type PostgrestError,
  type Session,
  type SupabaseClient,
  type SupportedStorage,
} from '@supabase/supabase-js'
import type { Entitlement, ProfileRow, RunRecord } from './records'

export type BackendSettings = { url: string; publishableKey: string }

/** Build settings; the defaults point at a local backend. */
export const backendSettings: BackendSettings = {
  url: import.meta.env.VITE_BACKEND_URL || 'http://127.0.0.1:54321',
  publishableKey: import.meta.env.VITE_BACKEND_PUBLISHABLE_KEY || 'sb_publishable_development_key',
}

/**
 * The one client of the hosted backend. The session lives in `storage` (the native secrets store
 * in the program), never in the web view's own storage, and is never read from the page address.
 */
export function createBackendClient(
  storage: SupportedStorage,
  settings: BackendSettings = backendSettings,
): SupabaseClient {
  return createClient(settings.url, settings.publishableKey, {
    auth: {
      storage,
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
    },
  })
}

// The library's own removal of the stored session: it deletes the session's keys and announces
// SIGNED_OUT to every listener. It has no public form that does not need the backend's consent.
type LocalSessionEnd = { _removeSession: () => Promise<void> }

function dropStoredSession(client: SupabaseClient): Promise<void> {
  return (client.auth as unknown as LocalSessionEnd)._removeSession()
}

export const PROFILE_COLUMNS = 'id, org_id, full_name, role, organizations(name)'
export const DOWNLOAD_ADDRESS_SECONDS = 120

/**
 * The backend operations the interface uses. Each answers the library's `{ data, error }`
 * instead of failing; an auth `error` carries the HTTP `status` where there is one.
 */
export function createBackend(client: SupabaseClient) {
  // The session as the last auth event carried it. Sign-out reads its token from here: asking the
  // library for it would first refresh an expired session, retrying for half a minute offline.
  let current: Session | null = null
  client.auth.onAuthStateChange((_event, session) => {
    current = session
  })
  return {
    signInWithPassword: (email: string, password: string) =>
      client.auth.signInWithPassword({ email, password }),
    resetPasswordForEmail: (email: string) => client.auth.resetPasswordForEmail(email),
    verifyOtp: (email: string, token: string, type: 'invite' | 'recovery') =>
      client.auth.verifyOtp({ email, token, type }),
    updateUser: (password: string) => client.auth.updateUser({ password }),
    /**
     * Ends the session on this computer at once, whatever the network does, then asks the backend
     * to end it everywhere with the session's access token. The answer is the backend's. A token
     * that has expired meanwhile is refused there (401), and the session then ends here only.
     */
    async signOut(): Promise<{ error: AuthError | null }> {
      const accessToken = current?.access_token
      await dropStoredSession(client)
      if (!accessToken) return { error: null }
      return client.auth.admin
        .signOut(accessToken)
        .then(({ error }) => ({ error }), (failure: unknown) => ({ error: failure as AuthError }))
    },
    getSession: () => client.auth.getSession(),
    /** Called with the current session, then on each change. */
    onAuthStateChange(callback: (event: AuthChangeEvent, session: Session | null) => void) {
      return client.auth.onAuthStateChange(callback).data.subscription
    },
    fetchProfile: (userId: string) =>
      client.from('profiles').select(PROFILE_COLUMNS).eq('id', userId).limit(1).maybeSingle<ProfileRow>(),
    async fetchEntitlements(): Promise<{ data: Entitlement[] | null; error: PostgrestError | null }> {
      const { data, error } = await client.rpc('my_entitlements')
      return { data: data as Entitlement[] | null, error }
    },
    createPackageDownloadAddress: (packagePath: string) =>
      client.storage.from('packages').createSignedUrl(packagePath, DOWNLOAD_ADDRESS_SECONDS),
    /** Fire and forget: the run is over, and a lost record is not worth the user's attention. */
    recordRun(row: RunRecord): void {
      // The query builder sends only once it is awaited.
      client
        .from('runs')
        .insert(row)
        .then(
          () => undefined,
          () => undefined,
        )
    },
  }
}

export type Backend = ReturnType<typeof createBackend>
