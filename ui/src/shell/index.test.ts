import { afterEach, describe, expect, it, vi } from 'vitest'
import type { ShellTransport } from './shell'
import { channelBatch } from './channelBatch'

// The page's own shell is made once per module instance, so each case loads a fresh one.
async function loadPageShell() {
  vi.resetModules()
  return import('./index')
}

afterEach(() => {
  delete window.__LARKSPIRE_SHELL__
  delete window.__shellChannels
})

describe('the page shell', () => {
  it('calls through the transport the native shell placed in the page', async () => {
    const postMessage = vi.fn<ShellTransport['postMessage']>().mockResolvedValue({ ok: true, value: 3 })
    window.__LARKSPIRE_SHELL__ = { key: 'page-key', postMessage }
    const { invoke } = await loadPageShell()
    await expect(invoke('app_info', {})).resolves.toBe(3)
    expect(postMessage).toHaveBeenCalledWith('{"cmd":"app_info","args":{},"key":"page-key"}')
  })

  it('opens the channel entry point that the native shell calls', async () => {
    window.__LARKSPIRE_SHELL__ = {
      key: 'k',
      postMessage: () => Promise.resolve({ ok: true, value: null }),
    }
    const { invoke, Channel } = await loadPageShell()
    const received: unknown[] = []
    await invoke('install_package', { onStep: new Channel((step) => received.push(step)) })
    window.__shellChannels?.(channelBatch([
      [1, 1, 'verifying'],
      [1, 0, 'downloading'],
      [1, 'end', 2],
    ]))
    expect(received).toEqual(['downloading', 'verifying'])
  })

  it('rejects every call outside the shell instead of throwing', async () => {
    const { invoke } = await loadPageShell()
    await expect(invoke('app_info', {})).rejects.toBeInstanceOf(Error)
  })
})
