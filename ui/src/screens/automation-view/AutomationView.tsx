import { ArrowLeft, Play, Square } from 'lucide-react'
import { useCallback, useLayoutEffect, useMemo, useRef, type FormEvent, type RefObject } from 'react'
import type { Profile } from '../../backend/profile'
import type { Entitlement } from '../../backend/records'
import { AutomationIcon } from '../../components/AutomationIcon'
import { Button } from '../../components/Button'
import { Notice } from '../../components/Notice'
import { Spinner } from '../../components/Spinner'
import { useBusyFocus } from '../../components/useBusyFocus'
import { blockReason } from '../../lib/availability'
import { openPath, revealPath, type AppInfo } from '../../native/nativeBridge'
import { declaredInputs } from '../automation-form/formRules'
import { FormFields } from '../automation-form/FormFields'
import { useAutomationForm } from '../automation-form/useAutomationForm'
import { LogPanel, ProgressBar, ResultList } from './RunParts'
import { hasPackage, installStepTexts, outcomeNotice, progressCaption, type Phase } from './runRules'
import { useAutomationRun } from './useAutomationRun'

export type AutomationViewProps = {
  entitlement: Entitlement
  profile: Profile
  app: AppInfo
  onBack: () => void
}

/** One automation: its form or the reason it cannot run, the run with its progress and outcome. */
export function AutomationView({ entitlement, profile, app, onBack }: AutomationViewProps) {
  const reason = blockReason(entitlement, app)
  const inputs = useMemo(() => declaredInputs(entitlement.manifest?.inputs), [entitlement.manifest])
  const form = useAutomationForm(entitlement.slug, inputs)
  const run = useAutomationRun()
  const { phase, busy } = run
  // While busy the focus waits on the section that shows the progress; every busy phase ends in
  // an outcome or a failure, whose region then takes the focus.
  const focus = useBusyFocus<HTMLElement>(busy, { handBack: false })
  const resultRegion = useFocusOnOutcome(phase.kind)
  useSteadyResults(focus.region, phase)

  function startRun(event: FormEvent<HTMLFormElement>) {
    event.preventDefault()
    if (reason !== null || busy || run.isStarting() || !hasPackage(entitlement)) return
    if (!form.validateForm()) return
    focus.remember()
    holdHeight(focus.region.current)
    void run.start({ entitlement, profile, values: form.values, saveSecretInputs: form.saveSecretInputs })
  }

  const { runAction } = run
  // Stable, so that an event which adds no file leaves the result list alone.
  const openFile = useCallback((path: string) => runAction(() => openPath(path)), [runAction])
  const revealFile = useCallback((path: string) => runAction(() => revealPath(path)), [runAction])

  const notice = phase.kind === 'done' ? outcomeNotice(phase.outcome, run.summaryText) : null
  const showLog = run.logLines.length > 0 && phase.kind !== 'running'

  return (
    <div className="mx-auto max-w-2xl p-10">
      <Button variant="ghost" icon={ArrowLeft} disabled={busy} onClick={onBack} className="-ml-3 mb-6">
        Alle Automationen
      </Button>
      <header className="mb-8 flex items-start gap-4">
        <span className="flex size-12 shrink-0 items-center justify-center rounded-brand bg-surface-2 text-fg-strong">
          <AutomationIcon name={entitlement.icon} size={24} />
        </span>
        <div className="min-w-0">
          <h1 className="font-display text-3xl font-medium wrap-anywhere text-fg-strong">{entitlement.name}</h1>
          <p className="wrap-anywhere text-fg-muted">{entitlement.description}</p>
        </div>
      </header>

      {reason !== null ? (
        <Notice tone="warning">{reason}</Notice>
      ) : (
        <form noValidate onSubmit={startRun}>
          <FormFields inputs={inputs} form={form} disabled={busy} />
          <div className="mt-8 flex gap-3">
            <Button variant="primary" type="submit" disabled={busy} icon={busy ? undefined : Play} className="h-11 px-6">
              {busy ? <Spinner /> : phase.kind === 'done' ? 'Nochmals ausführen' : 'Ausführen'}
            </Button>
            {phase.kind === 'running' && (
              <Button icon={Square} onClick={run.cancel} className="h-11">
                Abbrechen
              </Button>
            )}
          </div>
        </form>
      )}

      <section
        ref={focus.region}
        tabIndex={busy ? -1 : undefined}
        aria-live="polite"
        className="mt-8 space-y-4 outline-none"
      >
        {phase.kind === 'installing' && <p>{installStepTexts[phase.step]}</p>}
        {phase.kind === 'running' && (
          <ProgressBar fraction={phase.fraction} caption={progressCaption(phase.message, run.logLines)} />
        )}
        <div ref={resultRegion} tabIndex={-1} data-slot="result-region" className="outline-none empty:hidden">
          {phase.kind === 'blocked' && <Notice tone="danger">{phase.message}</Notice>}
          {notice && <Notice tone={notice.tone}>{notice.text}</Notice>}
        </div>
        {run.resultFiles.length > 0 && (
          <ResultList
            files={run.resultFiles}
            onOpen={openFile}
            onReveal={revealFile}
          />
        )}
        {run.actionError !== null && <Notice tone="danger">{run.actionError}</Notice>}
        {showLog && <LogPanel lines={run.logLines} />}
      </section>

      {entitlement.version && <footer className="mt-10 text-xs text-fg-muted">Version {entitlement.version}</footer>}
    </div>
  )
}

const isOutcome = (kind: string) => kind === 'done' || kind === 'blocked'

// Assistive technology reads the outcome or the failure once the phase turns to either, and the
// eye finds it where the progress was.
function useFocusOnOutcome(kind: string) {
  const region = useRef<HTMLDivElement>(null)
  const previous = useRef(kind)
  // Before the browser paints, so the outcome is drawn where it is brought into sight.
  useLayoutEffect(() => {
    if (kind !== previous.current && isOutcome(kind)) {
      region.current?.focus({ preventScroll: true })
      region.current?.scrollIntoView?.({ block: 'nearest' })
    }
    previous.current = kind
  }, [kind])
  return region
}

// A start clears the last run's list and log at once, and a page that shrinks under a scrolled
// window jumps. The result section keeps the height it had at the start until the outcome.
function holdHeight(section: HTMLElement | null) {
  if (section) section.style.minHeight = `${section.offsetHeight}px`
}

// Each phase set anew ends the hold once it is an outcome, also a second failure of one kind.
function useSteadyResults(section: RefObject<HTMLElement | null>, phase: Phase) {
  useLayoutEffect(() => {
    if (isOutcome(phase.kind) && section.current) section.current.style.minHeight = ''
  }, [phase, section])
}
