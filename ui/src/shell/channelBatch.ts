import type { ChannelDelivery } from './shell'

/**
 * For tests: the JSON text that the native shell sends for these deliveries, written one message
 * per entry as `[id, index, message]` or `[id, 'end', next]`.
 */
export function channelBatch(entries: readonly (readonly [id: number, index: number | 'end', payload: unknown])[]): string {
  return JSON.stringify(
    entries.map(([id, index, payload]): ChannelDelivery => (index === 'end' ? [id, 'end', payload as number] : [id, index, [payload]])),
  )
}
