import type { Profile } from '../../backend/profile'
import type { Entitlement, RunRecord } from '../../backend/records'
import type { NoticeTone } from '../../components/Notice'
import { plainText } from '../../lib/plainText'
import type { InstallArgs, InstallStep, RunArgs, RunOutcome } from '../../native/nativeBridge'

export type Phase =
  | { kind: 'idle' }
  | { kind: 'installing'; step: InstallStep }
  | { kind: 'running'; runId: string; fraction: unknown; message: unknown }
  // The outcome as run_automation answered it, checked where it is read.
  | { kind: 'done'; outcome: unknown }
  | { kind: 'blocked'; message: string }

export type ResultFile = { path: unknown; label: unknown }
export type LogLine = { level: unknown; message: unknown }

/** What a run leaves on the page beside its phase. */
export type RunView = {
  phase: Phase
  summaryText: unknown
  resultFiles: ResultFile[]
  logLines: LogLine[]
}

export const MAX_LOG_LINES = 200

export const runTexts = {
  downloadFailed: 'Die Automation liess sich nicht laden. Bitte prüfen Sie die Internetverbindung.',
  finished: 'Die Automation ist fertig.',
  notCompleted: 'Die Automation konnte nicht abgeschlossen werden.',
  unexpected:
    'In der Automation ist ein unerwarteter Fehler aufgetreten. Bitte versuchen Sie es erneut. Bleibt der Fehler bestehen, melden Sie sich bei Ostrel Forge.',
  cancelled: 'Der Lauf wurde abgebrochen.',
  running: 'Läuft …',
} as const

export const installStepTexts: Readonly<Record<InstallStep, string>> = {
  downloading: 'Automation wird geladen …',
  verifying: 'Herkunft wird geprüft …',
  preparing: 'Automation wird eingerichtet. Das dauert beim ersten Mal einen Moment …',
}

/** Only the steps the page knows change what it shows. */
export function isInstallStep(step: unknown): step is InstallStep {
  return typeof step === 'string' && Object.hasOwn(installStepTexts, step)
}

export function isBusy(phase: Phase): boolean {
  return phase.kind === 'installing' || phase.kind === 'running'
}

/** A start needs the package's whole reference; without it the run button does nothing at all. */
export function hasPackage(entitlement: Entitlement): boolean {
  const { manifest, version, package_path, sha256, signature } = entitlement
  return Boolean(manifest && version && package_path && sha256 && signature)
}

/** A duration as German text; there is no unit above minutes. */
export function formatDuration(milliseconds: number): string {
  if (milliseconds < 1000) return 'unter einer Sekunde'
  const seconds = Math.round(milliseconds / 1000)
  if (seconds < 60) return seconds === 1 ? '1 Sekunde' : `${seconds} Sekunden`
  const minutes = Math.floor(seconds / 60)
  const rest = seconds % 60
  if (rest !== 0) return `${minutes} Min. ${rest} Sek.`
  return minutes === 1 ? '1 Minute' : `${minutes} Minuten`
}

export type OutcomeNotice = { tone: NoticeTone; text: string }

/** The success text; a duration that is no number is left out rather than shown as NaN. */
function successText(summary: string, durationMs: unknown): string {
  if (typeof durationMs !== 'number' || !Number.isFinite(durationMs)) return summary
  const duration = formatDuration(durationMs)
  return `${summary} Dauer: ${duration}${duration.endsWith('.') ? '' : '.'}`
}

/** The notice of an outcome; an answer that is no outcome record (null) has none. */
export function outcomeNotice(outcome: unknown, summaryText: unknown): OutcomeNotice | null {
  if (!isRecord(outcome)) return null
  switch (outcome.status) {
    case 'success':
      return { tone: 'success', text: successText(plainText(summaryText) ?? runTexts.finished, outcome.duration_ms) }
    case 'failed':
      return { tone: 'warning', text: plainText(outcome.message) ?? runTexts.notCompleted }
    case 'error':
      return { tone: 'danger', text: runTexts.unexpected }
    case 'cancelled':
      return { tone: 'warning', text: runTexts.cancelled }
    default:
      return null
  }
}

/** The caption under the progress bar: the run's message, else the newest log line's, else a default. */
export function progressCaption(message: unknown, logLines: readonly LogLine[]): string {
  return plainText(message) ?? plainText(logLines.at(-1)?.message) ?? runTexts.running
}

/** The bar's fill in per cent, held to 0..100, or null for an unknown amount. */
export function progressPercent(fraction: unknown): number | null {
  if (typeof fraction !== 'number' || Number.isNaN(fraction)) return null
  return Math.min(Math.max(fraction, 0), 1) * 100
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value)
}

/** Applies one run event. Progress counts only while running, so a late one is dropped. */
export function applyRunEvent(view: RunView, event: unknown): RunView {
  if (!isRecord(event)) return view
  switch (event.event) {
    case 'progress': {
      if (view.phase.kind !== 'running') return view
      // A message that is no text (absent, null, a number) keeps the one shown.
      const message = typeof event.message === 'string' ? event.message : view.phase.message
      return { ...view, phase: { ...view.phase, fraction: event.fraction, message } }
    }
    case 'log':
      return { ...view, logLines: [...view.logLines, { level: event.level, message: event.message }].slice(-MAX_LOG_LINES) }
    case 'result_file':
      return { ...view, resultFiles: [...view.resultFiles, { path: event.path, label: event.label }] }
    case 'summary':
      return { ...view, summaryText: event.text }
    default:
      return view
  }
}

/** A random version-4 UUID in its 36-character form, from 16 random bytes. */
export function runIdFromBytes(bytes: Uint8Array): string {
  const b = Uint8Array.from(bytes.subarray(0, 16))
  b[6] = ((b[6] ?? 0) & 0x0f) | 0x40
  b[8] = ((b[8] ?? 0) & 0x3f) | 0x80
  const hex = [...b].map((byte) => byte.toString(16).padStart(2, '0')).join('')
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`
}

export function newRunId(): string {
  return runIdFromBytes(crypto.getRandomValues(new Uint8Array(16)))
}

export function installArgs(entitlement: Entitlement, url: string): InstallArgs {
  return {
    slug: entitlement.slug,
    version: entitlement.version as string,
    sha256: entitlement.sha256 as string,
    signature: entitlement.signature as string,
    url,
  }
}

export function runArgs(entitlement: Entitlement, runId: string, inputs: Record<string, unknown>): RunArgs {
  return {
    run_id: runId,
    slug: entitlement.slug,
    version: entitlement.version as string,
    entry: entitlement.manifest?.entry as string,
    trigger: 'manual',
    inputs,
    config: entitlement.config,
  }
}

/** The record of a finished run; the run id, message, output folder and inputs stay on this computer. */
export function runRecord(entitlement: Entitlement, profile: Profile, outcome: RunOutcome): RunRecord {
  return {
    org_id: profile.org_id,
    user_id: profile.id,
    automation_id: entitlement.automation_id,
    version: entitlement.version as string,
    trigger: 'manual',
    status: outcome.status,
    duration_ms: outcome.duration_ms,
    error_type: outcome.error_type,
  }
}
