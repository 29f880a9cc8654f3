import { useEffect, useState } from 'react'
import { AreaFailed, ErrorBoundary } from '../../components/ErrorBoundary'
import { Spinner } from '../../components/Spinner'
import { FALLBACK_TEXT } from '../../native/nativeBridge'
import { AppShell } from '../app-shell/AppShell'
import { LoginScreen, type SignInResume } from '../login/LoginScreen'
import { UpdateBanner } from '../update-banner/UpdateBanner'
import { useBackendSession } from './useBackendSession'

/** The root of the interface: sign-in or the application, once the session is known. */
export function SessionGate() {
  const session = useBackendSession()
  // A refused new password: the next sign-in screen opens the code form with its text, once.
  const [resume, setResume] = useState<SignInResume | null>(null)
  const signedIn = Boolean(session)
  useEffect(() => {
    if (signedIn) setResume(null)
  }, [signedIn])
  return (
    <div className="flex h-full flex-col">
      {/* A banner that cannot be drawn is left out; the screen below it stays. */}
      <ErrorBoundary fallback={null}>
        <UpdateBanner />
      </ErrorBoundary>
      <div className="min-h-0 flex-1">
        <ErrorBoundary key={session ? session.user.id : String(session)} fallback={<AreaFailed>{FALLBACK_TEXT}</AreaFailed>}>
          {session === undefined ? (
            <div className="flex h-full items-center justify-center text-fg-muted">
              <Spinner size={24} />
            </div>
          ) : session ? (
            // A new user is a new shell; a refreshed token of the same user keeps it.
            <AppShell key={session.user.id} userId={session.user.id} email={session.user.email ?? ''} />
          ) : (
            <LoginScreen resume={resume} onPasswordRefused={setResume} />
          )}
        </ErrorBoundary>
      </div>
    </div>
  )
}
