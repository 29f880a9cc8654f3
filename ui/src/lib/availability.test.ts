import { describe, expect, it } from 'vitest'
import type { Entitlement } from '../backend/records'
import { fakeEntitlement } from '../testing/fakeBackend'
import { availabilityTexts as texts, blockReason, formatDate } from './availability'

const windows = { version: '0.1.2', os: 'windows' }
const manifest = { entry: 'main.py', platforms: ['windows'], min_app_version: '0.1.0' }
const locked = { usable: false, status: 'active', server_now: '2026-03-01T12:00:00Z' }

describe('blockReason', () => {
  it.each<[string, Partial<Entitlement>, typeof windows, string | null]>([
    ['a usable, supported entitlement', {}, windows, null],
    ['no version, with a manifest', { version: null }, windows, texts.preparing],
    ['an empty version', { version: '' }, windows, texts.preparing],
    ['no manifest', { manifest: null }, windows, texts.preparing],
    ['a manifest without platforms', { manifest: { ...manifest, platforms: undefined as never } }, windows, texts.preparing],
    ['a minimum version that is no text', { manifest: { ...manifest, min_app_version: 3 as never } }, windows, texts.preparing],
    ['no minimum version, for another system', { manifest: { ...manifest, platforms: ['macos'], min_app_version: undefined as never } }, windows, 'Diese Automation gibt es nicht für Windows.'],
    ['only macOS, on Windows', { manifest: { ...manifest, platforms: ['macos'] } }, windows, 'Diese Automation gibt es nicht für Windows.'],
    ['only Windows, on Linux', { manifest }, { version: '0.1.2', os: 'linux' }, 'Diese Automation gibt es nicht für Linux.'],
    ['an unknown system', { manifest }, { version: '0.1.2', os: 'constructor' }, 'Diese Automation gibt es nicht für dieses Betriebssystem.'],
    ['a newer minimum version', { manifest: { ...manifest, min_app_version: '0.1.10' } }, windows, texts.newerApp],
    ['the same minimum version', { manifest: { ...manifest, min_app_version: '0.1.2' } }, windows, null],
    ['a minimum that is no number at its second part', { manifest: { ...manifest, min_app_version: '1.x.0' } }, { version: '1.0.5', os: 'windows' }, null],
    ['paused with an expiry in the past', { ...locked, status: 'paused', expires_at: '2026-01-01T00:00:00Z' }, windows, texts.paused],
    ['expired at the server time exactly', { ...locked, expires_at: '2026-03-01T12:00:00Z' }, windows, texts.expired(formatDate('2026-03-01T12:00:00Z'))],
    ['expiring after the server time', { ...locked, expires_at: '2026-03-01T12:00:01Z' }, windows, texts.locked],
    ['not usable without an expiry', { ...locked, expires_at: null }, windows, texts.locked],
    ['usable though paused', { status: 'paused' }, windows, null],
  ])('%s gives %j', (_what, change, app, reason) => {
    expect(blockReason(fakeEntitlement(change), app)).toBe(reason)
  })

  it('names the expiry date in German', () => {
    expect(texts.expired(formatDate('2026-01-15T12:00:00Z'))).toBe(
      'Die Freischaltung ist am 15. Januar 2026 abgelaufen. Für eine Verlängerung melden Sie sich bei Ostrel Forge.',
    )
  })
})
