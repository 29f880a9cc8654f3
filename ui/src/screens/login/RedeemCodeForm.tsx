import { ArrowLeft } from 'lucide-react'
import { useRef, useState, type FormEvent } from 'react'
import { backend } from '../../backend/pageBackend'
import { Button } from '../../components/Button'
import { Notice } from '../../components/Notice'
import { Spinner } from '../../components/Spinner'
import { useBusyFocus } from '../../components/useBusyFocus'
import { EmailField, FieldLabel, FormHeading, TextField } from './parts'
import {
  cleanCode,
  cleanEmail,
  codeRequestErrorText,
  isPasswordLongEnough,
  isRefusedByBackend,
  texts,
  verifyErrorText,
} from './signInRules'

export type RedeemCodeFormProps = {
  email: string
  setEmail: (email: string) => void
  onBack: () => void
  /** The error the form opens with. */
  initialError?: string | null
  onPasswordRefused?: ((resume: { email: string; error: string }) => void) | undefined
}

type Action = 'none' | 'request' | 'redeem'

export function RedeemCodeForm({ email, setEmail, onBack, initialError = null, onPasswordRefused }: RedeemCodeFormProps) {
  const [code, setCode] = useState('')
  const [newPassword, setNewPassword] = useState('')
  const [action, setAction] = useState<Action>('none')
  const [error, setError] = useState<string | null>(initialError)
  const [confirmation, setConfirmation] = useState<string | null>(null)
  const emailField = useRef<HTMLInputElement>(null)
  const passwordField = useRef<HTMLInputElement>(null)
  const busy = action !== 'none'
  const focus = useBusyFocus<HTMLFormElement>(busy)

  async function requestCode() {
    setError(null)
    setConfirmation(null)
    const address = cleanEmail(email)
    if (!address) {
      setError(texts.missingEmail)
      emailField.current?.focus()
      return
    }
    focus.remember()
    setAction('request')
    const failure = await backend.resetPasswordForEmail(address).then(
      (answer) => answer.error,
      () => ({}),
    )
    setAction('none')
    if (failure) setError(codeRequestErrorText(failure))
    else setConfirmation(texts.codeSent)
  }

  async function redeem(event: FormEvent<HTMLFormElement>) {
    event.preventDefault()
    setError(null)
    setConfirmation(null)
    if (!isPasswordLongEnough(newPassword)) {
      setError(texts.passwordTooShort)
      passwordField.current?.focus()
      return
    }
    focus.remember()
    setAction('redeem')
    try {
      await redeemCode()
    } catch {
      // The secrets store refused the session: the sign-in did not take hold.
      setAction('none')
      setError(texts.connection)
    }
  }

  // A code can come from an invitation or from a password reset; the backend tells them apart
  // only by refusing the wrong type. After a successful verification the gate already shows the
  // shell, and this goes on to set the password.
  async function redeemCode() {
    const address = cleanEmail(email)
    const token = cleanCode(code)
    let { error: failure } = await backend.verifyOtp(address, token, 'invite')
    if (failure && isRefusedByBackend(failure)) ({ error: failure } = await backend.verifyOtp(address, token, 'recovery'))
    if (failure) {
      setAction('none')
      setError(verifyErrorText(failure))
      return
    }
    const { error: refused } = await backend.updateUser(newPassword)
    if (refused) {
      // By now the gate shows the shell, and after the sign-out a fresh sign-in screen: this form
      // and its error are gone. The text goes with the address to the screen that comes next.
      onPasswordRefused?.({ email: address, error: texts.passwordRefused })
      await backend.signOut().catch(() => undefined)
      setAction('none')
      setError(texts.passwordRefused)
    }
  }

  return (
    <form
      ref={focus.region}
      tabIndex={busy ? -1 : undefined}
      aria-busy={busy}
      onSubmit={redeem}
      noValidate
      className="outline-none"
    >
      <Button variant="ghost" icon={ArrowLeft} onClick={onBack} className="mb-4">
        Zur Anmeldung
      </Button>
      <FormHeading title="Code einlösen">
        Den Code finden Sie in der E-Mail von Ostrel Forge. Damit legen Sie Ihr Passwort fest.
      </FormHeading>
      <EmailField ref={emailField} id="code-email" email={email} setEmail={setEmail} />
      <FieldLabel htmlFor="code" className="mt-4">
        Code aus der E-Mail
      </FieldLabel>
      <TextField
        id="code"
        inputMode="numeric"
        autoComplete="one-time-code"
        required
        className="tracking-[0.2em]"
        value={code}
        onChange={(event) => setCode(event.target.value)}
      />
      <FieldLabel htmlFor="new-password" className="mt-4">
        Neues Passwort
      </FieldLabel>
      <TextField
        ref={passwordField}
        id="new-password"
        type="password"
        autoComplete="new-password"
        aria-describedby="new-password-help"
        required
        value={newPassword}
        onChange={(event) => setNewPassword(event.target.value)}
      />
      <p id="new-password-help" className="mt-1.5 text-sm text-fg-muted">
        {texts.passwordHelp}
      </p>
      <div className="mt-6 flex flex-col gap-4 empty:hidden">
        {error && <Notice tone="danger">{error}</Notice>}
        {confirmation && <Notice tone="success">{confirmation}</Notice>}
      </div>
      <Button variant="primary" type="submit" disabled={busy} className={error || confirmation ? 'mt-4 h-11 w-full' : 'mt-6 h-11 w-full'}>
        {action === 'redeem' ? <Spinner /> : 'Passwort festlegen und anmelden'}
      </Button>
      <Button variant="ghost" onClick={requestCode} disabled={busy} className="mt-3 w-full">
        {action === 'request' ? <Spinner /> : 'Neuen Code anfordern'}
      </Button>
    </form>
  )
}
