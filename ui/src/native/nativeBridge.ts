import { Channel, invoke as pageInvoke } from '../shell'

/** The running application: its dotted version and its system id ("windows", "linux"). */
export type AppInfo = { version: string; os: string }

export type PackageRef = { slug: string; version: string }

export type InstallArgs = { slug: string; version: string; sha256: string; signature: string; url: string }

export type InstallStep = 'downloading' | 'verifying' | 'preparing'

export type RunArgs = {
  run_id: string
  slug: string
  version: string
  entry: string
  trigger: string
  inputs: Record<string, unknown>
  config: unknown
}

/** One event of a running automation: any JSON value, as a rule an object tagged by `event`. */
export type RunEvent = unknown

export type RunOutcome = {
  status: 'success' | 'failed' | 'cancelled' | 'error'
  duration_ms: number
  message: string | null
  error_type: string | null
  output_dir: string
}

export type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>

/**
 * The program's own native commands, one function each. Each answers the command's promise as
 * the shell settles it: no catching, no retry, no checks; a failure is the command's user message.
 */
export function createNativeBridge(invoke: Invoke) {
  return {
    getAppInfo: () => invoke<AppInfo>('app_info', {}),
    openPath: (path: string) => invoke<void>('open_path', { path }),
    revealPath: (path: string) => invoke<void>('reveal_path', { path }),
    getSecret: (key: string) => invoke<string | null>('secret_get', { key }),
    setSecret: (key: string, value: string) => invoke<void>('secret_set', { key, value }),
    deleteSecret: (key: string) => invoke<void>('secret_delete', { key }),
    isInstalled: (slug: string, version: string) =>
      invoke<boolean>('is_installed', { package: { slug, version } }),
    async installPackage(args: InstallArgs, onStep: (step: InstallStep) => void): Promise<void> {
      // The command answers null once the installation has ended; callers get nothing.
      await invoke<null>('install_package', { args, onStep: new Channel<InstallStep>(onStep) })
    },
    runAutomation: (args: RunArgs, onEvent: (event: RunEvent) => void) =>
      invoke<RunOutcome>('run_automation', { args, onEvent: new Channel<RunEvent>(onEvent) }),
    cancelRun: (runId: string) => invoke<void>('cancel_run', { runId }),
  }
}

export type NativeBridge = ReturnType<typeof createNativeBridge>

export const nativeBridge: NativeBridge = createNativeBridge(pageInvoke)

export const {
  getAppInfo,
  openPath,
  revealPath,
  getSecret,
  setSecret,
  deleteSecret,
  isInstalled,
  installPackage,
  runAutomation,
  cancelRun,
} = nativeBridge

/** Shown for any failure that is not a text of its own, also for a screen that could not be drawn. */
export const FALLBACK_TEXT = 'Etwas ist schiefgelaufen. Bitte versuchen Sie es erneut.'

/** The text shown for a failure: a text as it came (a user message), anything else the fallback. */
export function errorText(failure: unknown): string {
  return typeof failure === 'string' ? failure : FALLBACK_TEXT
}
