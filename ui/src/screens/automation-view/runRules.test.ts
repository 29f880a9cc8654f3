import { describe, expect, it } from 'vitest'
import type { RunOutcome } from '../../native/nativeBridge'
import { fakeEntitlement } from '../../testing/fakeBackend'
import {
  applyRunEvent,
  formatDuration,
  hasPackage,
  MAX_LOG_LINES,
  outcomeNotice,
  progressCaption,
  progressPercent,
  runIdFromBytes,
  runRecord,
  runTexts,
  type RunView,
} from './runRules'

describe('formatDuration', () => {
  it.each([
    [0, 'unter einer Sekunde'],
    [999, 'unter einer Sekunde'],
    [1000, '1 Sekunde'],
    [1499, '1 Sekunde'],
    [1500, '2 Sekunden'],
    [59_499, '59 Sekunden'],
    [59_500, '1 Minute'],
    [60_000, '1 Minute'],
    [90_000, '1 Min. 30 Sek.'],
    [120_000, '2 Minuten'],
    [3_661_000, '61 Min. 1 Sek.'],
    [7_200_000, '120 Minuten'],
  ])('%d ms reads %j', (milliseconds, text) => {
    expect(formatDuration(milliseconds)).toBe(text)
  })
})

describe('outcome notice', () => {
  const outcome = (status: string, more: Partial<RunOutcome> = {}): RunOutcome =>
    ({ status, duration_ms: 90_000, message: null, error_type: null, output_dir: 'C:\\out', ...more }) as RunOutcome

  it.each<[RunOutcome, unknown, ReturnType<typeof outcomeNotice>]>([
    [outcome('success'), null, { tone: 'success', text: 'Die Automation ist fertig. Dauer: 1 Min. 30 Sek.' }],
    [outcome('success', { duration_ms: 120_000 }), null, { tone: 'success', text: 'Die Automation ist fertig. Dauer: 2 Minuten.' }],
    [outcome('success', { duration_ms: 10 }), '3 Dateien erstellt.', { tone: 'success', text: '3 Dateien erstellt. Dauer: unter einer Sekunde.' }],
    [outcome('failed', { message: 'Keine Belege gefunden.' }), 'ignored', { tone: 'warning', text: 'Keine Belege gefunden.' }],
    [outcome('failed'), null, { tone: 'warning', text: runTexts.notCompleted }],
    [outcome('failed', { message: '' }), null, { tone: 'warning', text: '' }],
    [outcome('error', { message: 'Traceback' }), null, { tone: 'danger', text: runTexts.unexpected }],
    [outcome('cancelled'), null, { tone: 'warning', text: runTexts.cancelled }],
    [outcome('unknown'), null, null],
  ])('%j with summary %j', (result, summary, notice) => {
    expect(outcomeNotice(result, summary)).toEqual(notice)
  })
})

describe('run events', () => {
  const running: RunView = {
    phase: { kind: 'running', runId: 'r', fraction: null, message: null },
    summaryText: null,
    resultFiles: [],
    logLines: [],
  }
  const apply = (view: RunView, ...events: unknown[]) => events.reduce<RunView>(applyRunEvent, view)

  it('takes progress while running and keeps the message when an event has none', () => {
    const view = apply(running, { event: 'progress', fraction: 0.4, message: 'Seite 1' }, { event: 'progress', fraction: 0.6 })
    expect(view.phase).toMatchObject({ fraction: 0.6, message: 'Seite 1' })
    expect(apply(view, { event: 'progress', fraction: null, message: null }).phase).toMatchObject({ fraction: null, message: 'Seite 1' })
    expect(apply(view, { event: 'progress', fraction: 1, message: '' }).phase).toMatchObject({ message: '' })
  })

  it('drops progress that comes after the outcome, but keeps late log, file and summary events', () => {
    const done: RunView = { ...running, phase: { kind: 'done', outcome: {} as RunOutcome } }
    const view = apply(done, { event: 'progress', fraction: 1 }, { event: 'log', level: 'info', message: 'spät' }, { event: 'summary', text: 'S' })
    expect(view.phase).toBe(done.phase)
    expect(view.logLines).toHaveLength(1)
    expect(view.summaryText).toBe('S')
  })

  it('keeps the newest 200 log lines', () => {
    const lines = Array.from({ length: MAX_LOG_LINES + 1 }, (_, index) => ({ event: 'log', level: 'info', message: `${index}` }))
    const view = apply(running, ...lines)
    expect(view.logLines).toHaveLength(MAX_LOG_LINES)
    expect(view.logLines[0]?.message).toBe('1')
    expect(view.logLines.at(-1)?.message).toBe('200')
  })

  it('lists the same result file twice and lets the last summary count', () => {
    const file = { event: 'result_file', path: 'C:\\out\\a.csv', label: 'Export' }
    const view = apply(running, file, file, { event: 'summary', text: 'eins' }, { event: 'summary', text: 'zwei' })
    expect(view.resultFiles).toEqual([{ path: 'C:\\out\\a.csv', label: 'Export' }, { path: 'C:\\out\\a.csv', label: 'Export' }])
    expect(view.summaryText).toBe('zwei')
  })

  it.each([['plain text'], [null], [42], [['log']], [{ event: 'done', status: 'success' }], [{ message: 'no tag' }]])(
    'ignores %j',
    (event) => {
      expect(applyRunEvent(running, event)).toBe(running)
    },
  )
})

describe('progress display', () => {
  it.each([
    ['Seite 2', [{ level: 'info', message: 'log' }], 'Seite 2'],
    ['', [{ level: 'info', message: 'log' }], ''],
    [null, [{ level: 'info', message: 'alt' }, { level: 'info', message: 'neu' }], 'neu'],
    [null, [{ level: 'info', message: null }], runTexts.running],
    [null, [], runTexts.running],
  ])('the caption for message %j and log %j is %j', (message, lines, caption) => {
    expect(progressCaption(message, lines)).toBe(caption)
  })

  it.each([
    [0.4, 40],
    [1.5, 100],
    [1.7, 100],
    [-0.5, 0],
    [Number.NaN, null],
    [null, null],
    [undefined, null],
    ['0.5', null],
  ])('the fraction %j fills %j per cent, held to the track', (fraction, percent) => {
    expect(progressPercent(fraction)).toBe(percent)
  })
})

describe('run start', () => {
  it('makes a version-4 UUID', () => {
    expect(runIdFromBytes(new Uint8Array(16).fill(0xff))).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff')
    expect(runIdFromBytes(new Uint8Array(16))).toBe('00000000-0000-4000-8000-000000000000')
  })

  it.each(['manifest', 'version', 'package_path', 'sha256', 'signature'] as const)('needs a %s to start', (field) => {
    expect(hasPackage(fakeEntitlement())).toBe(true)
    expect(hasPackage(fakeEntitlement({ [field]: field === 'manifest' ? null : '' }))).toBe(false)
  })

  it('records the outcome without the run id, message, output folder or inputs', () => {
    const profile = { id: 'user-1', org_id: 'org-1', full_name: null, role: null, org_name: '' }
    const outcome: RunOutcome = { status: 'cancelled', duration_ms: 5, message: 'x', error_type: 'Cancelled', output_dir: 'C:\\o' }
    expect(runRecord(fakeEntitlement(), profile, outcome)).toEqual({
      org_id: 'org-1',
      user_id: 'user-1',
      automation_id: 'automation-1',
      version: '1.0.0',
      trigger: 'manual',
      status: 'cancelled',
      duration_ms: 5,
      error_type: 'Cancelled',
    })
  })
})

describe('odd outcome and event values', () => {
  const base = { status: 'success', duration_ms: 90_000, message: null, error_type: null, output_dir: 'C:\\out' }
  it.each<[string, unknown, unknown, ReturnType<typeof outcomeNotice>]>([
    ['no outcome at all', null, null, null],
    ['a text instead of an outcome', 'success', null, null],
    ['failed without a message', { ...base, status: 'failed', message: undefined }, null, { tone: 'warning', text: runTexts.notCompleted }],
    ['failed with a record as message', { ...base, status: 'failed', message: { de: 'x' } }, null, { tone: 'warning', text: runTexts.notCompleted }],
    ['a duration that is text', { ...base, duration_ms: 'lang' }, null, { tone: 'success', text: 'Die Automation ist fertig.' }],
    ['no duration', { ...base, duration_ms: undefined }, 'Fertig.', { tone: 'success', text: 'Fertig.' }],
    ['a summary that is a record', base, { text: 'x' }, { tone: 'success', text: 'Die Automation ist fertig. Dauer: 1 Min. 30 Sek.' }],
  ])('%s', (_what, outcome, summary, notice) => {
    expect(outcomeNotice(outcome, summary)).toEqual(notice)
    expect(JSON.stringify(outcomeNotice(outcome, summary))).not.toMatch(/undefined|NaN|object Object/)
  })

  it('keeps the shown message when a progress event brings one that is no text', () => {
    const running: RunView = { phase: { kind: 'running', runId: 'r', fraction: null, message: 'Seite 1' }, summaryText: null, resultFiles: [], logLines: [] }
    expect(applyRunEvent(running, { event: 'progress', fraction: 0.5, message: { text: 'x' } }).phase).toMatchObject({ message: 'Seite 1' })
    expect(progressCaption(undefined, [{ level: 'info', message: { text: 'x' } }])).toBe(runTexts.running)
  })
})
