import { Channel } from './channel'

/**
 * What the native shell places in the page before any script runs: the launch key that every
 * call must carry, and the command bridge's message handler, whose promise settles with the reply.
 */
export interface ShellTransport {
  readonly key: string
  postMessage(message: string): Promise<unknown>
}

/**
 * One entry of a channel delivery: messages `[id, firstIndex, [message, ...]]` (indices counting on
 * from `firstIndex`) or an end marker `[id, "end", next]`. The shell sends a batch of entries as
 * its JSON text, which the page reads with one JSON.parse.
 */
export type ChannelDelivery =
  | readonly [id: number, firstIndex: number, messages: readonly unknown[]]
  | readonly [id: number, end: 'end', next: number]

export interface Shell {
  /**
   * Calls a native command. Resolves with the command's value; rejects with its error value as
   * the shell sent it (for the program's own commands, the user message text).
   */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>
  /**
   * Hands a batch of channel messages, the JSON text of a list of ChannelDelivery entries, to their
   * channels; the shell calls it as __shellChannels.
   */
  deliverChannels(batch: string): void
}

export interface ShellOptions {
  /** Where a channel handler's exception goes; by default the page's uncaught-error report. */
  reportError?: (error: unknown) => void
}

type Reply = { ok: true; value?: unknown } | { ok: false; error: unknown }

function isReply(reply: unknown): reply is Reply {
  return typeof reply === 'object' && reply !== null && typeof (reply as { ok?: unknown }).ok === 'boolean'
}

// Reported after the handler has returned, so a faulty handler neither stops the delivery nor
// goes unnoticed.
function reportUncaught(error: unknown): void {
  if (typeof globalThis.reportError === 'function') {
    globalThis.reportError(error)
  } else {
    setTimeout(() => {
      throw error
    })
  }
}

export function createShell(transport: ShellTransport, options: ShellOptions = {}): Shell {
  const report = options.reportError ?? reportUncaught
  const channels = new Map<number, Channel<unknown>>()
  let lastChannelId = 0

  // A channel inside the arguments is registered under a fresh id and travels as its reference.
  function encodeArgument(this: unknown, _key: string, value: unknown): unknown {
    if (!(value instanceof Channel)) return value
    lastChannelId += 1
    channels.set(lastChannelId, value as Channel<unknown>)
    return { __channel: lastChannelId }
  }

  async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    const message = JSON.stringify({ cmd, args, key: transport.key }, encodeArgument)
    let reply = await transport.postMessage(message)
    if (typeof reply === 'string') reply = JSON.parse(reply)
    if (!isReply(reply)) throw new Error(`The shell gave no reply to ${cmd}.`)
    if (!reply.ok) throw reply.error
    return (reply.value ?? null) as T
  }

  function deliverChannels(batch: string): void {
    for (const entry of JSON.parse(batch) as ChannelDelivery[]) {
      const channel = channels.get(entry[0])
      if (!channel) continue
      if (entry[1] === 'end') {
        channel.end(entry[2])
      } else {
        const [, first, messages] = entry
        for (let i = 0; i < messages.length; i += 1) channel.receive(first + i, messages[i], report)
      }
      if (channel.finished) channels.delete(entry[0])
    }
  }

  return { invoke, deliverChannels }
}
