import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { vi } from 'vitest'
import { backend } from '../../backend/pageBackend'
import type { FakeBackend } from '../../testing/fakeBackend'
import { LoginScreen } from './LoginScreen'
import { texts } from './signInRules'

vi.mock('../../backend/pageBackend', async () => (await import('../../testing/mockModules')).fakeBackendModule())

const fake = backend as unknown as FakeBackend

beforeEach(() => fake.reset())

function type(id: string, value: string) {
  fireEvent.change(document.getElementById(id)!, { target: { value } })
}

function submit() {
  fireEvent.submit(document.querySelector('form')!)
}

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((done) => (resolve = done))
  return { promise, resolve }
}

describe('password sign-in', () => {
  it('sends the trimmed address and the password exactly as typed', async () => {
    render(<LoginScreen />)
    type('email', '  anna@example.ch  ')
    type('password', ' geheim ')
    submit()
    await waitFor(() => expect(fake.signInWithPassword).toHaveBeenCalledWith('anna@example.ch', ' geheim '))
  })

  it.each([
    [{ status: 400 }, texts.wrongPassword],
    [{ status: 0 }, texts.connection],
    [{ status: 503 }, texts.connection],
  ])('shows the text for a refused sign-in %j', async (error, text) => {
    fake.signInWithPassword.mockResolvedValue({ data: {}, error })
    render(<LoginScreen />)
    type('email', 'anna@example.ch')
    type('password', 'x')
    submit()
    expect((await screen.findByRole('alert')).textContent).toBe(text)
  })

  it('shows the connection text and stops being busy when the session cannot be stored', async () => {
    fake.signInWithPassword.mockRejectedValue('Der Schlüsselbund ist nicht erreichbar.')
    render(<LoginScreen />)
    type('email', 'anna@example.ch')
    type('password', 'x')
    submit()
    expect((await screen.findByRole('alert')).textContent).toBe(texts.connection)
    expect(document.querySelector<HTMLButtonElement>('button[type="submit"]')!.disabled).toBe(false)
  })

  it('is busy with a spinner until the sign-in answers', async () => {
    const answer = deferred<unknown>()
    fake.signInWithPassword.mockReturnValue(answer.promise)
    render(<LoginScreen />)
    type('email', 'anna@example.ch')
    type('password', 'x')
    submit()
    const button = document.querySelector<HTMLButtonElement>('button[type="submit"]')!
    await waitFor(() => expect(button.disabled).toBe(true))
    expect(button.querySelector('[data-slot="spinner"]')).not.toBeNull()
    expect(screen.getByRole('button', { name: 'Einladung oder Code einlösen' })).toHaveProperty('disabled', false)
    await act(async () => answer.resolve({ data: {}, error: null }))
    expect(button.disabled).toBe(false)
    expect(button.textContent).toBe('Anmelden')
  })

  it('keeps the focus off the disabled button while busy and gives it back afterwards', async () => {
    const answer = deferred<unknown>()
    fake.signInWithPassword.mockReturnValue(answer.promise)
    render(<LoginScreen />)
    type('email', 'anna@example.ch')
    type('password', 'x')
    const button = screen.getByRole<HTMLButtonElement>('button', { name: 'Anmelden' })
    button.focus()
    fireEvent.click(button)
    await waitFor(() => expect(button.disabled).toBe(true))
    expect(document.activeElement).toBe(document.querySelector('form'))
    expect(document.querySelector('form')!.getAttribute('aria-busy')).toBe('true')
    await act(async () => answer.resolve({ data: {}, error: { status: 400 } }))
    expect(document.activeElement).toBe(button)
  })

  it('leaves the focus in the password field when Enter there starts the sign-in', async () => {
    fake.signInWithPassword.mockReturnValue(new Promise(() => {}))
    render(<LoginScreen />)
    type('email', 'anna@example.ch')
    type('password', 'x')
    document.getElementById('password')!.focus()
    submit()
    await waitFor(() => expect(document.querySelector<HTMLButtonElement>('button[type="submit"]')!.disabled).toBe(true))
    expect(document.activeElement?.id).toBe('password')
  })

  it('keeps the typed address when switching to the code form and back', () => {
    render(<LoginScreen />)
    type('email', 'anna@example.ch')
    type('password', 'geheim')
    fireEvent.click(screen.getByRole('button', { name: 'Einladung oder Code einlösen' }))
    expect((document.getElementById('code-email') as HTMLInputElement).value).toBe('anna@example.ch')
    fireEvent.click(screen.getByRole('button', { name: 'Zur Anmeldung' }))
    expect((document.getElementById('email') as HTMLInputElement).value).toBe('anna@example.ch')
    expect((document.getElementById('password') as HTMLInputElement).value).toBe('')
  })
})

function openCodeForm() {
  render(<LoginScreen />)
  fireEvent.click(screen.getByRole('button', { name: 'Einladung oder Code einlösen' }))
}

describe('new code', () => {
  it('asks for the address first when it is only blanks, and focuses it', () => {
    openCodeForm()
    type('code-email', '   ')
    ;(document.getElementById('code') as HTMLInputElement).focus()
    fireEvent.click(screen.getByRole('button', { name: 'Neuen Code anfordern' }))
    expect(screen.getByRole('alert').textContent).toBe(texts.missingEmail)
    expect(document.activeElement?.id).toBe('code-email')
    expect(fake.resetPasswordForEmail).not.toHaveBeenCalled()
  })

  it.each([
    [null, 'status', texts.codeSent],
    [{ status: 429 }, 'alert', texts.tooManyCodes],
    [{ status: 500 }, 'alert', texts.connection],
  ])('answers %j with its message', async (error, role, text) => {
    fake.resetPasswordForEmail.mockResolvedValue({ data: {}, error })
    openCodeForm()
    type('code-email', ' anna@example.ch ')
    fireEvent.click(screen.getByRole('button', { name: 'Neuen Code anfordern' }))
    expect((await screen.findByRole(role)).textContent).toBe(text)
    expect(fake.resetPasswordForEmail).toHaveBeenCalledWith('anna@example.ch')
  })
})

describe('code redemption', () => {
  function fillAndRedeem({ email = ' anna@example.ch ', code = '123 456', password = 'neues-passwort' } = {}) {
    openCodeForm()
    type('code-email', email)
    type('code', code)
    type('new-password', password)
    submit()
  }

  it.each(['123456789', '1234567😀'])('refuses the password %j as too short without a backend call', (password) => {
    fillAndRedeem({ password })
    expect(screen.getByRole('alert').textContent).toBe(texts.passwordTooShort)
    expect(document.activeElement?.id).toBe('new-password')
    expect(fake.verifyOtp).not.toHaveBeenCalled()
  })

  it.each(['1234567890', '12345678😀'])('accepts the password %j of ten code units', async (password) => {
    fillAndRedeem({ password })
    await waitFor(() => expect(fake.updateUser).toHaveBeenCalledWith(password))
  })

  it('sends the trimmed address and the code without blanks as an invitation first', async () => {
    fillAndRedeem()
    await waitFor(() => expect(fake.updateUser).toHaveBeenCalled())
    expect(fake.verifyOtp.mock.calls).toEqual([['anna@example.ch', '123456', 'invite']])
  })

  it('falls back to a recovery code when the invitation is refused, and signs in', async () => {
    fake.verifyOtp.mockResolvedValueOnce({ data: {}, error: { status: 403 } })
    fillAndRedeem()
    await waitFor(() => expect(fake.updateUser).toHaveBeenCalledWith('neues-passwort'))
    expect(fake.verifyOtp.mock.calls.map((call) => call[2])).toEqual(['invite', 'recovery'])
  })

  it.each([
    ['a server failure', { status: 500 }, texts.connection],
    ['no answer', { status: 0 }, texts.connection],
  ])('does not try a recovery code after %s', async (_what, error, text) => {
    fake.verifyOtp.mockResolvedValue({ data: {}, error })
    fillAndRedeem()
    expect((await screen.findByRole('alert')).textContent).toBe(text)
    expect(fake.verifyOtp).toHaveBeenCalledTimes(1)
  })

  it('shows the wrong-code text when the recovery attempt is refused too', async () => {
    fake.verifyOtp.mockResolvedValue({ data: {}, error: { status: 403 } })
    fillAndRedeem()
    expect((await screen.findByRole('alert')).textContent).toBe(texts.wrongCode)
  })

  it('signs out again when the new password is refused', async () => {
    const signedOut = deferred<unknown>()
    fake.updateUser.mockResolvedValue({ data: {}, error: { status: 422 } })
    fake.signOut.mockReturnValue(signedOut.promise)
    fillAndRedeem()
    await waitFor(() => expect(fake.signOut).toHaveBeenCalled())
    expect(screen.queryByRole('alert')).toBeNull()
    await act(async () => signedOut.resolve({ error: null }))
    expect(screen.getByRole('alert').textContent).toBe(texts.passwordRefused)
  })

  it('frees the form when the verified session cannot be stored', async () => {
    fake.verifyOtp.mockRejectedValue('Der Schlüsselbund ist nicht erreichbar.')
    fillAndRedeem()
    expect((await screen.findByRole('alert')).textContent).toBe(texts.connection)
    expect(screen.getByRole('button', { name: 'Neuen Code anfordern' })).toHaveProperty('disabled', false)
  })

  it('disables both buttons while the redemption runs', async () => {
    fake.verifyOtp.mockReturnValue(new Promise(() => {}))
    fillAndRedeem()
    await waitFor(() =>
      expect(screen.getAllByRole('button').filter((button) => (button as HTMLButtonElement).disabled)).toHaveLength(2),
    )
    expect(screen.getByRole('button', { name: 'Zur Anmeldung' })).toHaveProperty('disabled', false)
  })
})
