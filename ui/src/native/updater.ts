import { Channel, invoke } from '../shell'

/** A progress message of the update download, as the shell's self-update service sends it. */
export type UpdateProgress =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }

/** An offered update: its version and the operation that downloads and installs it. */
export type UpdateHandle = {
  version: string
  downloadAndInstall: (onProgress: (message: UpdateProgress) => void) => Promise<void>
}

/** What `updater.check` answers for an offered update: the service's id of it and its version. */
type OfferedUpdate = { rid: number; version: string }

/**
 * Asks the shell's self-update service whether the update feed offers a newer version. Answers
 * null when it offers none; rejects when the feed cannot be fetched or read.
 */
export async function checkUpdate(): Promise<UpdateHandle | null> {
  const offered = await invoke<OfferedUpdate | null>('updater.check', {})
  if (!offered) return null
  return {
    version: offered.version,
    async downloadAndInstall(onProgress) {
      await invoke<null>('updater.download_and_install', {
        rid: offered.rid,
        onEvent: new Channel<UpdateProgress>(onProgress),
      })
    },
  }
}

/** Ends the application and starts it anew. */
export async function restartApp(): Promise<void> {
  await invoke<null>('process.restart', {})
}
