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

  it('writes the share into the installing text only once it is known', () => {
    expect(updateTexts.installing(null)).toBe('Update wird installiert. Die App startet danach neu.')
    expect(updateTexts.installing(42)).toBe('Update wird installiert (42 %). Die App startet danach neu.')
  })
})
