import { Channel } from './channel'
import { createShell, type ChannelDelivery, type Shell, type ShellTransport } from './shell'

export { Channel, createShell }
export type { ChannelDelivery, Shell, ShellTransport }

declare global {
  interface Window {
    /** Placed by the native shell's document-start script. */
    __LARKSPIRE_SHELL__?: ShellTransport
    /** Called by the native shell with each batch of channel messages. */
    __shellChannels?: (batch: string) => void
  }
}

let pageShell: Shell | undefined

/**
 * The shell of this page, made on first use from the transport that the native shell placed in
 * the page; it also opens the page's channel entry point.
 */
export function currentShell(): Shell {
  if (pageShell) return pageShell
  const transport = window.__LARKSPIRE_SHELL__
  if (!transport) throw new Error('This page runs outside the Larkspire shell.')
  const shell = createShell(transport)
  window.__shellChannels = (batch) => shell.deliverChannels(batch)
  pageShell = shell
  return shell
}

/** Calls a native command of the page's shell; see Shell.invoke. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return currentShell().invoke<T>(cmd, args)
  } catch (error) {
    return Promise.reject(error)
  }
}
