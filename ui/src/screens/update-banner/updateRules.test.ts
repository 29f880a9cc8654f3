import { describe, expect, it } from 'vitest'
import type { UpdateProgress } from '../../native/updater'
import { countDownload, downloadPercent, updateTexts, type DownloadCount } from './updateRules'

describe('download progress', () => {
  const run = (...messages: UpdateProgress[]) =>
    messages.reduce<DownloadCount[]>((seen, message) => [...seen, countDownload(seen.at(-1) ?? { total: 0, received: 0 }, message)], [])

  it('shows 33, 67 and 100 for three bytes received one at a time', () => {
    const piece: UpdateProgress = { event: 'Progress', data: { chunkLength: 1 } }
    const counts = run({ event: 'Started', data: { contentLength: 3 } }, piece, piece, piece, { event: 'Finished' })
    expect(counts.map(downloadPercent)).toEqual([0, 33, 67, 100, 100])
  })

  it.each([null, undefined, 0])('knows no share when the announced size is %j', (contentLength) => {
    const counts = run({ event: 'Started', data: { contentLength } }, { event: 'Progress', data: { chunkLength: 10 } })
    expect(counts.map(downloadPercent)).toEqual([null, null])
  })

  it.each([
    [{ total: 200, received: 1 }, 1],
    [{ total: 1000, received: 5 }, 1],
    [{ total: 1000, received: 4 }, 0],
  ])('rounds %j to %d per cent, a half upwards', (count, percent) => {
    expect(downloadPercent(count)).toBe(percent)
  })

  // Halves that floating point puts a hair below: 23 / 40 * 100 is 57.49999999999999.
  it.each([
    [23, 40, 58],
    [29, 200, 15],
    [57, 200, 29],
    [113, 200, 57],
    [58, 400, 15],
    [230, 400, 58],
    [1, 8, 13],
    [5_000_000_001, 10_000_000_000, 50],
    [4_294_967_295, 4_294_967_296, 100],
  ])('rounds the half of %d of %d bytes up to %d', (received, total, percent) => {
    expect(downloadPercent({ total, received })).toBe(percent)
  })

  it('counts every share of a 400-byte download as whole-number arithmetic does', () => {
    const wrong = Array.from({ length: 401 }, (_, received) => received).filter(
      (received) => downloadPercent({ total: 400, received }) !== Number((200n * BigInt(received) + 400n) / 800n),
    )
    expect(wrong).toEqual([])
  })

  it('writes the share into the installing text only once it is known', () => {
    expect(updateTexts.installing(null)).toBe('Update wird installiert. Die App startet danach neu.')
    expect(updateTexts.installing(42)).toBe('Update wird installiert (42 %). Die App startet danach neu.')
  })
})
