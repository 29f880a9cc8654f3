import { useState } from 'react'
import { Logo } from './parts'
import { RedeemCodeForm } from './RedeemCodeForm'
import { SignInForm } from './SignInForm'
import { useSteadyColumn } from './useSteadyColumn'

type Mode = 'login' | 'code'

/** What a refused new password leaves for the next sign-in screen: the code form, its address and the text. */
export type SignInResume = { email: string; error: string }

export type LoginScreenProps = {
  /** Opens the code form with this address and error instead of the sign-in form. */
  resume?: SignInResume | null
  /** Called when a new password was refused after the code had signed the user in. */
  onPasswordRefused?: (resume: SignInResume) => void
}

/** The sign-in screen: password sign-in or code redemption, sharing the e-mail typed so far. */
export function LoginScreen({ resume = null, onPasswordRefused }: LoginScreenProps) {
  const [mode, setMode] = useState<Mode>(resume ? 'code' : 'login')
  const [email, setEmail] = useState(resume?.email ?? '')
  const column = useSteadyColumn<HTMLDivElement>()
  return (
    // Centred between two spacers, which shrink to nothing when the column is taller than the
    // window, so the column then scrolls from its top instead of overflowing above it.
    <main data-slot="login-screen" className="flex h-full flex-col items-center overflow-y-auto p-6 focus-visible:-outline-offset-2">
      <div aria-hidden className="flex-1" />
      <div ref={column} data-slot="login-column" className="w-full max-w-sm shrink-0">
        <Logo />
        {mode === 'login' ? (
          <SignInForm email={email} setEmail={setEmail} onCode={() => setMode('code')} />
        ) : (
          <RedeemCodeForm
            email={email}
            setEmail={setEmail}
            onBack={() => setMode('login')}
            initialError={resume?.error ?? null}
            onPasswordRefused={onPasswordRefused}
          />
        )}
      </div>
      <div aria-hidden className="flex-1" />
    </main>
  )
}
