import { beforeEach, describe, expect, it } from 'vitest'
import { checkUpdate, restartApp, type UpdateProgress } from './updater'
import { channelBatch } from '../shell/channelBatch'

// A stand-in for the native shell's transport: it records each call and answers as the native
// self-update service would; a call with a channel also gets its channel messages and end marker.
type Call = { cmd: string; args: Record<string, unknown> }
let calls: Call[]
let answer: (call: Call) => unknown
let progress: UpdateProgress[]

Object.defineProperty(window, '__LARKSPIRE_SHELL__', {
  value: {
    key: 'k',
    postMessage: async (text: string) => {
      const call = JSON.parse(text) as Call
      calls.push(call)
      const channel = (call.args.onEvent as { __channel?: number } | undefined)?.__channel
      if (channel !== undefined) {
        window.__shellChannels?.(channelBatch([...progress.map((message, index) => [channel, index, message] as const), [channel, 'end', progress.length]]))
      }
      return { ok: true, value: answer(call) }
    },
  },
})

beforeEach(() => {
  calls = []
  progress = []
  answer = () => null
})

describe('updater', () => {
  it('offers nothing when the check answers null', async () => {
    expect(await checkUpdate()).toBeNull()
    expect(calls).toEqual([{ cmd: 'updater.check', args: {}, key: 'k' }])
  })

  it('downloads the offered update by its id over a channel, then restarts on request', async () => {
    answer = (call) => (call.cmd === 'updater.check' ? { rid: 7, version: '0.2.0' } : null)
    progress = [{ event: 'Started', data: { contentLength: 2 } }, { event: 'Progress', data: { chunkLength: 2 } }, { event: 'Finished' }]
    const handle = await checkUpdate()
    expect(handle?.version).toBe('0.2.0')
    const received: UpdateProgress[] = []
    await handle!.downloadAndInstall((message) => received.push(message))
    await restartApp()
    expect(received).toEqual(progress)
    expect(calls.map((call) => [call.cmd, call.args])).toEqual([
      ['updater.check', {}],
      ['updater.download_and_install', { rid: 7, onEvent: { __channel: expect.any(Number) } }],
      ['process.restart', {}],
    ])
  })
})
