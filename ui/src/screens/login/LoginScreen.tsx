import { useState } from 'react'
import { Logo } from './parts'
import { RedeemCodeForm } from './RedeemCodeForm'
import { SignInForm } from './SignInForm'

type Mode = 'login' | 'code'

/** The sign-in screen: password sign-in or code redemption, sharing the e-mail typed so far. */
export function LoginScreen() {
  const [mode, setMode] = useState<Mode>('login')
  const [email, setEmail] = useState('')
  return (
    // Centred by its auto margins, which shrink to nothing when the column is taller than the
    // window, so the column then scrolls from its top instead of overflowing above it.
    <main data-slot="login-screen" className="flex h-full flex-col items-center overflow-y-auto p-6 focus-visible:-outline-offset-2">
      <div className="my-auto w-full max-w-sm">
        <Logo />
        {mode === 'login' ? (
          <SignInForm email={email} setEmail={setEmail} onCode={() => setMode('code')} />
        ) : (
          <RedeemCodeForm email={email} setEmail={setEmail} onBack={() => setMode('login')} />
        )}
      </div>
    </main>
  )
}
