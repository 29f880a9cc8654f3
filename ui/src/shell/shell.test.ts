import { describe, expect, it, vi } from 'vitest'
import { Channel } from './channel'
import { createShell, type ShellTransport } from './shell'
import { channelBatch } from './channelBatch'

type Posted = { cmd: string; args: Record<string, unknown>; key: string }

function fakeTransport(reply: (call: Posted) => unknown = () => ({ ok: true, value: null })) {
  const posted: string[] = []
  const transport: ShellTransport = {
    key: 'launch-key-1',
    postMessage: (message) => {
      posted.push(message)
      return Promise.resolve(reply(JSON.parse(message) as Posted))
    },
  }
  return { transport, posted, calls: () => posted.map((message) => JSON.parse(message) as Posted) }
}

function channelId(call: Posted | undefined, member: string): number {
  return (call?.args[member] as { __channel: number }).__channel
}

describe('invoke', () => {
  it('posts one JSON text with the command, the arguments and the launch key', async () => {
    const { transport, posted } = fakeTransport()
    await createShell(transport).invoke('secret_get', { key: 'a' })
    expect(posted).toEqual(['{"cmd":"secret_get","args":{"key":"a"},"key":"launch-key-1"}'])
  })

  it('sends an empty object when no arguments are given', async () => {
    const { transport, calls } = fakeTransport()
    await createShell(transport).invoke('app_info')
    expect(calls()[0]?.args).toEqual({})
  })

  it('leaves out members whose value is undefined', async () => {
    const { transport, posted } = fakeTransport()
    await createShell(transport).invoke('secret_set', { key: 'a', value: undefined })
    expect(posted[0]).toBe('{"cmd":"secret_set","args":{"key":"a"},"key":"launch-key-1"}')
  })

  it.each([
    ['an object', { ok: true, value: { version: '0.1.2' } }, { version: '0.1.2' }],
    ['null', { ok: true, value: null }, null],
    ['false', { ok: true, value: false }, false],
    ['a reply given as JSON text', '{"ok":true,"value":"x"}', 'x'],
    ['a reply without a value', { ok: true }, null],
  ])('resolves with the value for %s', async (_case, reply, expected) => {
    const { transport } = fakeTransport(() => reply)
    await expect(createShell(transport).invoke('any')).resolves.toEqual(expected)
  })

  it('rejects with the error text itself', async () => {
    const { transport } = fakeTransport(() => ({ ok: false, error: 'Ungültige Paketangabe.' }))
    await expect(createShell(transport).invoke('is_installed')).rejects.toBe('Ungültige Paketangabe.')
  })

  it.each([['undefined', undefined], ['a record without ok', { value: 1 }]])(
    'rejects with an exception when the shell answers %s',
    async (_case, reply) => {
      const { transport } = fakeTransport(() => reply)
      await expect(createShell(transport).invoke('app_info')).rejects.toBeInstanceOf(Error)
    },
  )

  it('rejects when the transport fails', async () => {
    const failure = new Error('no handler')
    const transport: ShellTransport = { key: 'k', postMessage: () => Promise.reject(failure) }
    await expect(createShell(transport).invoke('app_info')).rejects.toBe(failure)
  })
})

describe('channels', () => {
  async function openChannels(count: number, report = vi.fn()) {
    const { transport, calls } = fakeTransport()
    const shell = createShell(transport, { reportError: report })
    const received: unknown[][] = []
    const channels = Array.from({ length: count }, (_, n) => {
      received.push([])
      return new Channel((message) => received[n]?.push(message))
    })
    await Promise.all(channels.map((channel) => shell.invoke('run_automation', { args: {}, onEvent: channel })))
    const ids = calls().map((call) => channelId(call, 'onEvent'))
    return { shell, received, ids, report }
  }

  it('travel as a reference with an id of their own', async () => {
    const { ids } = await openChannels(2)
    expect(ids).toHaveLength(2)
    expect(new Set(ids).size).toBe(2)
    ids.forEach((id) => expect(Number.isInteger(id)).toBe(true))
  })

  it('hold back a message that arrives before its predecessors and hand each on once', async () => {
    const { shell, received, ids } = await openChannels(1)
    const id = ids[0]!
    shell.deliverChannels(channelBatch([
      [id, 2, 'c'],
      [id, 1, 'b'],
    ]))
    expect(received[0]).toEqual([])
    shell.deliverChannels(channelBatch([
      [id, 1, 'b again'],
      [id, 0, 'a'],
    ]))
    expect(received[0]).toEqual(['a', 'b', 'c'])
    shell.deliverChannels(channelBatch([
      [id, 0, 'a again'],
      [id, 3, 'd'],
    ]))
    expect(received[0]).toEqual(['a', 'b', 'c', 'd'])
  })

  it('take several messages of one channel in one entry, indices counting on from the first', async () => {
    const { shell, received, ids } = await openChannels(1)
    const id = ids[0]!
    shell.deliverChannels(JSON.stringify([[id, 2, ['c', 'd']], [id, 0, ['a', 'b']], [id, 'end', 5]]))
    expect(received[0]).toEqual(['a', 'b', 'c', 'd'])
    shell.deliverChannels(JSON.stringify([[id, 3, ['d again', 'e']], [id, 5, ['late']]]))
    expect(received[0]).toEqual(['a', 'b', 'c', 'd', 'e'])
  })

  it('keep the messages of two calls apart within one batch', async () => {
    const { shell, received, ids } = await openChannels(2)
    const [first, second] = ids as [number, number]
    shell.deliverChannels(channelBatch([
      [second, 0, { event: 'log' }],
      [first, 1, 'verifying'],
      [first, 0, 'downloading'],
      [second, 1, { event: 'progress' }],
    ]))
    expect(received).toEqual([['downloading', 'verifying'], [{ event: 'log' }, { event: 'progress' }]])
  })

  it('end once every message before the end marker has been handed on', async () => {
    const { shell, received, ids } = await openChannels(1)
    const id = ids[0]!
    shell.deliverChannels(channelBatch([
      [id, 0, 'a'],
      [id, 'end', 2],
    ]))
    expect(received[0]).toEqual(['a'])
    shell.deliverChannels(channelBatch([[id, 1, 'b']]))
    expect(received[0]).toEqual(['a', 'b'])
    // The registration is gone: nothing reaches the handler any more.
    shell.deliverChannels(channelBatch([[id, 2, 'late']]))
    expect(received[0]).toEqual(['a', 'b'])
  })

  it('ignore messages for an unknown channel', async () => {
    const { shell, received } = await openChannels(1)
    expect(() => shell.deliverChannels(channelBatch([[999, 0, 'x']]))).not.toThrow()
    expect(received[0]).toEqual([])
  })

  it('go on delivering after a handler throws and report its exception after it returned', async () => {
    const { transport, calls } = fakeTransport()
    const order: string[] = []
    const failure = new Error('handler broke')
    const shell = createShell(transport, {
      reportError: (error) => order.push(`reported ${(error as Error).message}`),
    })
    const channel = new Channel<string>((message) => {
      order.push(`handled ${message}`)
      if (message === 'a') throw failure
    })
    await shell.invoke('install_package', { args: {}, onStep: channel })
    const id = channelId(calls()[0], 'onStep')
    shell.deliverChannels(channelBatch([
      [id, 1, 'b'],
      [id, 0, 'a'],
    ]))
    expect(order).toEqual(['handled a', 'reported handler broke', 'handled b'])
  })

  it('report a handler exception as an uncaught error by default', async () => {
    const { transport, calls } = fakeTransport()
    const reported = vi.fn()
    vi.stubGlobal('reportError', reported)
    try {
      const shell = createShell(transport)
      const received: string[] = []
      const channel = new Channel<string>((message) => {
        received.push(message)
        throw new Error(`bad ${message}`)
      })
      await shell.invoke('install_package', { onStep: channel })
      const id = channelId(calls()[0], 'onStep')
      shell.deliverChannels(channelBatch([
        [id, 0, 'a'],
        [id, 1, 'b'],
      ]))
      expect(received).toEqual(['a', 'b'])
      expect(reported.mock.calls.map(([error]) => (error as Error).message)).toEqual(['bad a', 'bad b'])
    } finally {
      vi.unstubAllGlobals()
    }
  })

  it('take a handler set after the channel was made', async () => {
    const { transport, calls } = fakeTransport()
    const shell = createShell(transport)
    const channel = new Channel<number>()
    const received: number[] = []
    channel.onmessage = (message) => received.push(message)
    await shell.invoke('run_automation', { onEvent: channel })
    shell.deliverChannels(channelBatch([[channelId(calls()[0], 'onEvent'), 0, 7]]))
    expect(received).toEqual([7])
  })
})
