import { Download } from 'lucide-react'
import { useCallback, useEffect, useState } from 'react'
import { Button } from '../../components/Button'
import { Spinner } from '../../components/Spinner'
import { checkUpdate, restartApp, type UpdateHandle } from '../../native/updater'
import { countDownload, downloadPercent, UPDATE_CHECK_INTERVAL_MS, updateTexts, type DownloadCount, type UpdateState } from './updateRules'

/**
 * Offers an update of the application when the update feed has one, installs it on request and
 * restarts. Once shown, the strip stays until the application ends.
 */
export function UpdateBanner() {
  const [state, setState] = useState<UpdateState>({ kind: 'none' })

  useEffect(() => {
    let mounted = true
    // The first handle offered stays; a failed check is silent and waits for the next one.
    const check = () =>
      checkUpdate().then(
        (update) => {
          if (mounted && update) setState((current) => (current.kind === 'none' ? { kind: 'available', update } : current))
        },
        () => undefined,
      )
    void check()
    const timer = setInterval(check, UPDATE_CHECK_INTERVAL_MS)
    return () => {
      mounted = false
      clearInterval(timer)
    }
  }, [])

  const installUpdate = useCallback(async (update: UpdateHandle) => {
    setState({ kind: 'installing', percent: null })
    let count: DownloadCount = { total: 0, received: 0 }
    try {
      await update.downloadAndInstall((message) => {
        count = countDownload(count, message)
        const percent = downloadPercent(count)
        if (message.event === 'Progress' && percent !== null) setState({ kind: 'installing', percent })
      })
      await restartApp()
    } catch {
      setState({ kind: 'failed', update })
    }
  }, [])

  if (state.kind === 'none') return null
  // As high in every state as with its 2rem button (with the padding and the hairline), so the
  // page below does not move when the button goes and comes back.
  return (
    <div
      role="status"
      data-slot="update-banner"
      className="flex min-h-[calc(2rem_+_1.25rem_+_1px)] w-full shrink-0 items-center gap-4 border-b border-border bg-surface-2 px-5 py-2.5 text-sm"
    >
      {state.kind === 'installing' ? (
        <>
          <Spinner />
          <span className="text-fg-strong">{updateTexts.installing(state.percent)}</span>
        </>
      ) : (
        <>
          <span className="flex-1 text-fg-strong">
            {state.kind === 'available' ? updateTexts.available(state.update.version) : updateTexts.failed}
          </span>
          <Button variant="primary" icon={Download} className="h-8" onClick={() => void installUpdate(state.update)}>
            {state.kind === 'available' ? updateTexts.install : updateTexts.retry}
          </Button>
        </>
      )}
    </div>
  )
}
