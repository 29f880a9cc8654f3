import type { UpdateHandle, UpdateProgress } from '../../native/updater'

export const UPDATE_CHECK_INTERVAL_MS = 21_600_000

export type UpdateState =
  | { kind: 'none' }
  | { kind: 'available'; update: UpdateHandle }
  | { kind: 'installing'; percent: number | null }
  | { kind: 'failed'; update: UpdateHandle }

/** The download so far: the announced size (0 when unknown) and the bytes received. */
export type DownloadCount = { total: number; received: number }

export const updateTexts = {
  available: (version: string) => `Version ${version} von Larkspire ist verfügbar.`,
  installing: (percent: number | null) =>
    `Update wird installiert${percent === null ? '' : ` (${percent} %)`}. Die App startet danach neu.`,
  failed: 'Das Update liess sich nicht installieren. Bitte prüfen Sie die Internetverbindung.',
  install: 'Jetzt aktualisieren',
  retry: 'Erneut versuchen',
} as const

export function countDownload(count: DownloadCount, message: UpdateProgress): DownloadCount {
  if (message.event === 'Started') return { ...count, total: message.data?.contentLength ?? 0 }
  if (message.event === 'Progress') return { ...count, received: count.received + message.data.chunkLength }
  return count
}

/**
 * The share received in whole per cent, halves rounded up; null while the size is unknown.
 * Whole numbers throughout: received / total * 100 + 0.5 in floating point puts some halves
 * (23 of 40) just below the half. Exact while 200 * received stays below 2^53.
 */
export function downloadPercent({ total, received }: DownloadCount): number | null {
  if (total === 0) return null
  const doubled = 200 * received + total
  return (doubled - (doubled % (2 * total))) / (2 * total)
}
