import type { Session } from '@supabase/supabase-js'
import { useEffect, useState } from 'react'
import { backend } from '../../backend/pageBackend'

/** The backend session: undefined while not yet known, then the session or null. */
export function useBackendSession(): Session | null | undefined {
  const [session, setSession] = useState<Session | null | undefined>(undefined)
  useEffect(() => {
    let mounted = true
    backend.getSession().then(
      ({ data }) => mounted && setSession(data?.session ?? null),
      () => mounted && setSession(null),
    )
    // Every event carries the session as it now stands, whatever its kind.
    const subscription = backend.onAuthStateChange((_event, changed) => setSession(changed ?? null))
    return () => {
      mounted = false
      subscription.unsubscribe()
    }
  }, [])
  return session
}
