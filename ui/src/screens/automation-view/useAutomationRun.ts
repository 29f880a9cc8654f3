import { useCallback, useRef, useState } from 'react'
import { backend } from '../../backend/pageBackend'
import type { Profile } from '../../backend/profile'
import type { Entitlement } from '../../backend/records'
import { cancelRun, errorText, installPackage, isInstalled, runAutomation, type RunOutcome } from '../../native/nativeBridge'
import type { FormValues } from '../automation-form/formRules'
import {
  applyRunEvent,
  installArgs,
  isBusy,
  isInstallStep,
  isRecord,
  newRunId,
  runArgs,
  runRecord,
  runTexts,
  type Phase,
  type RunView,
} from './runRules'

export type RunStart = {
  entitlement: Entitlement
  profile: Profile
  /** The form's values at the submit; the run works with these, whatever changes later. */
  values: FormValues
  saveSecretInputs: (values: FormValues) => Promise<void>
}

export type AutomationRun = RunView & {
  actionError: string | null
  busy: boolean
  /** True from the moment a start begins to its end, also before its first phase change. */
  isStarting: () => boolean
  /** Runs one start from the installed check to the outcome; the caller has passed guard and validation. */
  start: (request: RunStart) => Promise<void>
  cancel: () => void
  /** Opens or shows a result file; a rejection shows its text until the next action or start. */
  runAction: (action: () => Promise<unknown>) => Promise<void>
}

const initialView: RunView = { phase: { kind: 'idle' }, summaryText: null, resultFiles: [], logLines: [] }

async function downloadAddress(packagePath: string): Promise<string> {
  let answer
  try {
    answer = await backend.createPackageDownloadAddress(packagePath)
  } catch {
    throw runTexts.downloadFailed
  }
  const url = answer.data?.signedUrl
  if (answer.error || !url) throw runTexts.downloadFailed
  return url
}

function recordRun(...record: Parameters<typeof runRecord>) {
  // Not awaited, and a failure is not worth the user's attention.
  try {
    backend.recordRun(runRecord(...record))
  } catch {
    /* dropped */
  }
}

export function useAutomationRun(): AutomationRun {
  const [view, setView] = useState<RunView>(initialView)
  const [actionError, setActionError] = useState<string | null>(null)
  // Set from the guard to the end of a start, so a second submit before the first phase change
  // cannot start a second run.
  const starting = useRef(false)

  const setPhase = useCallback((phase: Phase) => setView((current) => ({ ...current, phase })), [])

  const isStarting = useCallback(() => starting.current, [])

  const start = useCallback(
    async ({ entitlement, profile, values, saveSecretInputs }: RunStart) => {
      if (starting.current) return
      starting.current = true
      setView((current) => ({ ...current, summaryText: null, resultFiles: [], logLines: [] }))
      setActionError(null)
      try {
        const installed = await isInstalled(entitlement.slug, entitlement.version as string)
        if (!installed) {
          setPhase({ kind: 'installing', step: 'downloading' })
          const url = await downloadAddress(entitlement.package_path as string)
          await installPackage(installArgs(entitlement, url), (step) => {
            if (!isInstallStep(step)) return
            setView((current) => (current.phase.kind === 'installing' ? { ...current, phase: { kind: 'installing', step } } : current))
          })
        }
        await saveSecretInputs(values)
        const runId = newRunId()
        setPhase({ kind: 'running', runId, fraction: null, message: null })
        // The shell hands on whatever the command answered; an answer that is no record (null)
        // ends the run without a notice and without a record.
        const outcome: unknown = await runAutomation(runArgs(entitlement, runId, values), (event) =>
          setView((current) => applyRunEvent(current, event)),
        )
        setPhase({ kind: 'done', outcome })
        if (isRecord(outcome)) recordRun(entitlement, profile, outcome as RunOutcome)
      } catch (failure) {
        setPhase({ kind: 'blocked', message: errorText(failure) })
      } finally {
        starting.current = false
      }
    },
    [setPhase],
  )

  const { phase } = view
  const cancel = useCallback(() => {
    if (phase.kind !== 'running') return
    // The run ends through run_automation like any other; the answer here tells nothing more.
    cancelRun(phase.runId).catch(() => undefined)
  }, [phase])

  const runAction = useCallback(async (action: () => Promise<unknown>) => {
    setActionError(null)
    try {
      await action()
    } catch (failure) {
      setActionError(errorText(failure))
    }
  }, [])

  return { ...view, actionError, busy: isBusy(phase), isStarting, start, cancel, runAction }
}
