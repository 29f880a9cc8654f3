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

/** The share received in whole per cent, halves rounded up; null while the size is unknown. */
export function downloadPercent({ total, received }: DownloadCount): number | null {
  return total === 0 ? null : Math.floor((received / total) * 100 + 0.5)
}
