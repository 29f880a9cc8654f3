import { useState, type FormEvent } from 'react'
import { backend } from '../../backend/pageBackend'
import { Button } from '../../components/Button'
import { Notice } from '../../components/Notice'
import { Spinner } from '../../components/Spinner'
import { useBusyFocus } from '../../components/useBusyFocus'
import { EmailField, FieldLabel, FormHeading, TextField } from './parts'
import { cleanEmail, signInErrorText } from './signInRules'

export type SignInFormProps = {
  email: string
  setEmail: (email: string) => void
  onCode: () => void
}

export function SignInForm({ email, setEmail, onCode }: SignInFormProps) {
  const [password, setPassword] = useState('')
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const focus = useBusyFocus<HTMLFormElement>(busy)

  // The web view's own validation stays on: this runs only with both fields filled and a
  // well-formed address. Success needs nothing here; the gate follows the auth event.
  async function signIn(event: FormEvent<HTMLFormElement>) {
    event.preventDefault()
    focus.remember()
    setBusy(true)
    setError(null)
    // A rejection (the secrets store refusing the session) counts as a failed connection, so
    // the form does not stay busy for ever.
    const failure = await backend.signInWithPassword(cleanEmail(email), password).then(
      (answer) => answer.error,
      () => ({}),
    )
    setBusy(false)
    if (failure) setError(signInErrorText(failure))
  }

  return (
    <form ref={focus.region} tabIndex={busy ? -1 : undefined} aria-busy={busy} onSubmit={signIn} className="outline-none">
      <FormHeading title="Larkspire">Melden Sie sich mit Ihrer E-Mail-Adresse und Ihrem Passwort an.</FormHeading>
      <EmailField id="email" email={email} setEmail={setEmail} />
      <FieldLabel htmlFor="password" className="mt-4">
        Passwort
      </FieldLabel>
      <TextField
        id="password"
        type="password"
        autoComplete="current-password"
        required
        value={password}
        onChange={(event) => setPassword(event.target.value)}
      />
      {error && (
        <Notice tone="danger" className="mt-6">
          {error}
        </Notice>
      )}
      <Button variant="primary" type="submit" disabled={busy} className={error ? 'mt-4 h-11 w-full' : 'mt-6 h-11 w-full'}>
        {busy ? <Spinner /> : 'Anmelden'}
      </Button>
      <Button variant="ghost" onClick={onCode} className="mt-3 w-full">
        Einladung oder Code einlösen
      </Button>
      <p className="mt-4 text-center text-sm text-fg-muted">Passwort vergessen? Dort fordern Sie einen neuen Code an.</p>
    </form>
  )
}
