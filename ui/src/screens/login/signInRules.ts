// What the sign-in forms send and which text each backend answer becomes.

export const MIN_PASSWORD_LENGTH = 10

export const texts = {
  connection: 'Das ist gerade nicht möglich. Bitte prüfen Sie Ihre Internetverbindung.',
  wrongPassword: 'E-Mail oder Passwort stimmt nicht.',
  missingEmail: 'Bitte geben Sie zuerst Ihre E-Mail-Adresse ein.',
  tooManyCodes: 'Bitte warten Sie eine Minute, bevor Sie einen weiteren Code anfordern.',
  codeSent:
    'Falls es zu dieser Adresse ein Konto gibt, ist ein neuer Code unterwegs. Prüfen Sie auch den Spam-Ordner.',
  passwordTooShort: `Das Passwort braucht mindestens ${MIN_PASSWORD_LENGTH} Zeichen.`,
  passwordHelp: `Mindestens ${MIN_PASSWORD_LENGTH} Zeichen.`,
  wrongCode: 'Der Code stimmt nicht oder ist abgelaufen. Fordern Sie unten einen neuen an.',
  passwordRefused:
    'Das Passwort wurde nicht angenommen. Bitte wählen Sie ein anderes und fordern Sie einen neuen Code an.',
} as const

export type BackendError = { status?: number | undefined } | null | undefined

/**
 * The HTTP status of a backend error, or undefined where the request got no HTTP answer: the
 * client reports a network failure as status 0, which is no answer of the backend.
 */
export function httpStatus(error: BackendError): number | undefined {
  const status = error?.status
  return typeof status === 'number' && status > 0 ? status : undefined
}

/** A status that the backend gave and that is not its own failure: the request itself was refused. */
export function isRefusedByBackend(error: BackendError): boolean {
  const status = httpStatus(error)
  return status !== undefined && status < 500
}

export function signInErrorText(error: BackendError): string {
  return httpStatus(error) === 400 ? texts.wrongPassword : texts.connection
}

export function codeRequestErrorText(error: BackendError): string {
  return httpStatus(error) === 429 ? texts.tooManyCodes : texts.connection
}

export function verifyErrorText(error: BackendError): string {
  return isRefusedByBackend(error) ? texts.wrongCode : texts.connection
}

/** Only the address is trimmed; a password is sent exactly as typed. */
export function cleanEmail(email: string): string {
  return email.trim()
}

/** Codes are often copied with blanks between their digit groups. */
export function cleanCode(code: string): string {
  return code.replace(/\s/g, '')
}

/** Counted in UTF-16 code units, as the field reports its length. */
export function isPasswordLongEnough(password: string): boolean {
  return password.length >= MIN_PASSWORD_LENGTH
}
