import { describe, expect, it } from 'vitest'
import {
  cleanCode,
  cleanEmail,
  codeRequestErrorText,
  isPasswordLongEnough,
  isRefusedByBackend,
  signInErrorText,
  texts,
  verifyErrorText,
} from './signInRules'

describe('backend answers', () => {
  it.each([
    [{ status: 400 }, texts.wrongPassword],
    [{ status: 401 }, texts.connection],
    [{ status: 500 }, texts.connection],
    [{ status: 0 }, texts.connection],
    [{}, texts.connection],
  ])('a sign-in error %j shows its text', (error, text) => {
    expect(signInErrorText(error)).toBe(text)
  })

  it.each([
    [{ status: 429 }, texts.tooManyCodes],
    [{ status: 400 }, texts.connection],
    [{}, texts.connection],
  ])('a code request error %j shows its text', (error, text) => {
    expect(codeRequestErrorText(error)).toBe(text)
  })

  it.each([
    [{ status: 403 }, true, texts.wrongCode],
    [{ status: 499 }, true, texts.wrongCode],
    [{ status: 500 }, false, texts.connection],
    [{ status: 503 }, false, texts.connection],
    // A network failure: the client says 0, the backend said nothing.
    [{ status: 0 }, false, texts.connection],
    [{}, false, texts.connection],
  ])('a verification error %j is refused by the backend: %s', (error, refused, text) => {
    expect(isRefusedByBackend(error)).toBe(refused)
    expect(verifyErrorText(error)).toBe(text)
  })
})

describe('what the forms send', () => {
  it.each([
    ['  anna@example.ch \t', 'anna@example.ch'],
    ['anna@example.ch', 'anna@example.ch'],
    ['   ', ''],
  ])('the e-mail %j is sent as %j', (typed, sent) => {
    expect(cleanEmail(typed)).toBe(sent)
  })

  it.each([
    ['123 456', '123456'],
    [' 12\t34 56\n', '123456'],
    ['123456', '123456'],
  ])('the code %j is sent as %j', (typed, sent) => {
    expect(cleanCode(typed)).toBe(sent)
  })

  it.each([
    ['123456789', false],
    ['1234567890', true],
    ['         ', false],
    // A character outside the basic plane is two code units.
    ['12345678😀', true],
    ['1234567😀', false],
  ])('a new password %j is long enough: %s', (password, enough) => {
    expect(isPasswordLongEnough(password)).toBe(enough)
  })
})
