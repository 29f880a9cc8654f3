import { describe, expect, it } from 'vitest'
import { createShell, type ShellTransport } from '../shell/shell'
import { createNativeBridge, errorText, type InstallArgs, type RunArgs, type RunOutcome } from './nativeBridge'
import { channelBatch } from '../shell/channelBatch'

type Posted = { cmd: string; args: Record<string, unknown>; key: string }

// A shell whose native side answers each command from `answers` (ok) or `failures` (error).
function bridgeWithNativeSide(answers: Record<string, unknown> = {}, failures: Record<string, unknown> = {}) {
  const posted: string[] = []
  const transport: ShellTransport = {
    key: 'k',
    postMessage(message) {
      posted.push(message)
      const { cmd } = JSON.parse(message) as Posted
      if (cmd in failures) return Promise.resolve({ ok: false, error: failures[cmd] })
      return Promise.resolve({ ok: true, value: cmd in answers ? answers[cmd] : null })
    },
  }
  const shell = createShell(transport)
  return {
    bridge: createNativeBridge(shell.invoke),
    shell,
    posted,
    lastCall: () => JSON.parse(posted.at(-1) ?? 'null') as Posted,
  }
}

const installArgs: InstallArgs = {
  slug: 'pdf-merge',
  version: '1.4.0',
  sha256: 'ab'.repeat(32),
  signature: 'c2ln',
  url: 'https://example.invalid/pdf-merge.zip',
}

const runArgs: RunArgs = {
  run_id: '0b7c9a4e-4d7f-4d1c-9a51-1f2e3d4c5b6a',
  slug: 'pdf-merge',
  version: '1.4.0',
  entry: 'main.py',
  trigger: 'manual',
  inputs: { files: ['a.pdf'], token: 's3cret' },
  config: { tier: 2 },
}

const outcome: RunOutcome = {
  status: 'success',
  duration_ms: 1200,
  message: null,
  error_type: null,
  output_dir: '/home/u/Documents/Larkspire/pdf-merge',
}

describe('plain wrappers', () => {
  const cases: [string, (bridge: ReturnType<typeof createNativeBridge>) => Promise<unknown>, string, unknown][] = [
    ['getAppInfo', (b) => b.getAppInfo(), 'app_info', {}],
    ['openPath', (b) => b.openPath('/tmp/out.csv'), 'open_path', { path: '/tmp/out.csv' }],
    ['revealPath', (b) => b.revealPath('/tmp/out.csv'), 'reveal_path', { path: '/tmp/out.csv' }],
    ['getSecret', (b) => b.getSecret('input.pdf-merge.token'), 'secret_get', { key: 'input.pdf-merge.token' }],
    ['setSecret', (b) => b.setSecret('k', 'v'), 'secret_set', { key: 'k', value: 'v' }],
    ['deleteSecret', (b) => b.deleteSecret('k'), 'secret_delete', { key: 'k' }],
    [
      'isInstalled',
      (b) => b.isInstalled('pdf-merge', '1.4.0'),
      'is_installed',
      { package: { slug: 'pdf-merge', version: '1.4.0' } },
    ],
    ['cancelRun', (b) => b.cancelRun('run-1'), 'cancel_run', { runId: 'run-1' }],
  ]

  it.each(cases)('%s sends its command with exactly its argument object', async (_name, call, cmd, args) => {
    const { bridge, lastCall } = bridgeWithNativeSide()
    await call(bridge)
    expect(lastCall()).toEqual({ cmd, args, key: 'k' })
  })

  it.each(cases)('%s passes a rejection on unchanged', async (_name, call, cmd) => {
    const { bridge } = bridgeWithNativeSide({}, { [cmd]: 'Der Schlüsselbund des Systems ist nicht erreichbar.' })
    await expect(call(bridge)).rejects.toBe('Der Schlüsselbund des Systems ist nicht erreichbar.')
  })

  it('answers the command results as they came', async () => {
    const { bridge } = bridgeWithNativeSide({
      app_info: { version: '0.1.2', os: 'windows' },
      is_installed: false,
      secret_get: '',
    })
    await expect(bridge.getAppInfo()).resolves.toEqual({ version: '0.1.2', os: 'windows' })
    await expect(bridge.isInstalled('a', '1.0.0')).resolves.toBe(false)
    await expect(bridge.getSecret('stored-as-empty')).resolves.toBe('')
  })

  it('resolves a secret that was never stored with null, and deleting it succeeds', async () => {
    const { bridge } = bridgeWithNativeSide({ secret_get: null, secret_delete: null })
    await expect(bridge.getSecret('never-stored')).resolves.toBeNull()
    await expect(bridge.deleteSecret('never-stored')).resolves.toBeNull()
  })

  it('leaves an undefined member out, so the native side sees the argument missing', async () => {
    const refusal = 'invalid args `value` for command `secret_set`: missing field `value`'
    const { bridge, posted } = bridgeWithNativeSide({}, { secret_set: refusal })
    await expect(bridge.setSecret('k', undefined as unknown as string)).rejects.toBe(refusal)
    expect(posted[0]).toBe('{"cmd":"secret_set","args":{"key":"k"},"key":"k"}')
  })
})

describe('installPackage', () => {
  it('sends the record unchanged with a channel, and resolves with nothing', async () => {
    const { bridge, lastCall } = bridgeWithNativeSide({ install_package: null })
    await expect(bridge.installPackage(installArgs, () => {})).resolves.toBeUndefined()
    const { cmd, args } = lastCall()
    expect(cmd).toBe('install_package')
    expect(Object.keys(args)).toEqual(['args', 'onStep'])
    expect(args.args).toEqual(installArgs)
    expect(args.onStep).toEqual({ __channel: expect.any(Number) })
  })

  it('hands each step to the caller in order', async () => {
    const { bridge, shell, lastCall } = bridgeWithNativeSide()
    const steps: string[] = []
    await bridge.installPackage(installArgs, (step) => steps.push(step))
    const id = (lastCall().args.onStep as { __channel: number }).__channel
    shell.deliverChannels(channelBatch([
      [id, 0, 'downloading'],
      [id, 2, 'preparing'],
      [id, 1, 'verifying'],
      [id, 'end', 3],
    ]))
    expect(steps).toEqual(['downloading', 'verifying', 'preparing'])
  })

  it('passes a rejection on unchanged', async () => {
    const { bridge } = bridgeWithNativeSide({}, { install_package: 'Das Paket ist zu gross.' })
    await expect(bridge.installPackage(installArgs, () => {})).rejects.toBe('Das Paket ist zu gross.')
  })
})

describe('runAutomation', () => {
  it('sends the record unchanged with a channel, and resolves with the outcome itself', async () => {
    const { bridge, lastCall } = bridgeWithNativeSide({ run_automation: outcome })
    await expect(bridge.runAutomation(runArgs, () => {})).resolves.toEqual(outcome)
    const { cmd, args } = lastCall()
    expect(cmd).toBe('run_automation')
    expect(Object.keys(args)).toEqual(['args', 'onEvent'])
    expect(args.args).toEqual(runArgs)
    expect(args.onEvent).toEqual({ __channel: expect.any(Number) })
  })

  it('gives two calls channels of their own', async () => {
    const { bridge, shell, posted } = bridgeWithNativeSide({ run_automation: outcome })
    const first: unknown[] = []
    const second: unknown[] = []
    await Promise.all([
      bridge.runAutomation(runArgs, (event) => first.push(event)),
      bridge.runAutomation({ ...runArgs, run_id: 'other' }, (event) => second.push(event)),
    ])
    const [a, b] = posted.map((m) => ((JSON.parse(m) as Posted).args.onEvent as { __channel: number }).__channel)
    shell.deliverChannels(channelBatch([
      [b!, 0, { event: 'log', level: 'info', message: 'zwei' }],
      [a!, 0, { event: 'progress', fraction: 0.5 }],
    ]))
    expect(first).toEqual([{ event: 'progress', fraction: 0.5 }])
    expect(second).toEqual([{ event: 'log', level: 'info', message: 'zwei' }])
  })

  it('passes a rejection on unchanged', async () => {
    const { bridge } = bridgeWithNativeSide({}, { run_automation: 'Ungültige Paketangabe.' })
    await expect(bridge.runAutomation(runArgs, () => {})).rejects.toBe('Ungültige Paketangabe.')
  })
})

describe('errorText', () => {
  const fallback = 'Etwas ist schiefgelaufen. Bitte versuchen Sie es erneut.'

  it.each([
    ['a user message', 'Das Paket ist zu gross.', 'Das Paket ist zu gross.'],
    ['the empty text', '', ''],
    ['an English refusal', 'command foo not allowed', 'command foo not allowed'],
    ['an exception', new Error('boom'), fallback],
    ['a type error', new TypeError('x is undefined'), fallback],
    ['null', null, fallback],
    ['undefined', undefined, fallback],
    ['a record', { message: 'Das Paket ist zu gross.' }, fallback],
    ['a number', 42, fallback],
  ])('answers %s as the text shown', (_case, failure, expected) => {
    expect(errorText(failure)).toBe(expected)
  })
})
