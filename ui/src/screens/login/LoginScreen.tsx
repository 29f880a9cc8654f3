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
    <main data-slot="login-screen" className="flex h-full flex-col items-center justify-center overflow-y-auto p-6">
      <div className="w-full max-w-sm">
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
