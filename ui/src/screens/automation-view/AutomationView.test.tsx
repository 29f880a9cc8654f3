import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { backend } from '../../backend/pageBackend'
import type { Profile } from '../../backend/profile'
import type { Entitlement } from '../../backend/records'
import * as native from '../../native/nativeBridge'
import type { RunOutcome } from '../../native/nativeBridge'
import { fakeEntitlement, type FakeBackend } from '../../testing/fakeBackend'
import type { FakeNative } from '../../testing/fakeNative'
import { AutomationView } from './AutomationView'
import { runTexts } from './runRules'

vi.mock('../../backend/pageBackend', async () => (await import('../../testing/mockModules')).fakeBackendModule())
vi.mock('../../native/nativeBridge', async (importOriginal) =>
  (await import('../../testing/mockModules')).fakeNativeModule(importOriginal),
)

const fake = backend as unknown as FakeBackend
const fakeNative = native as unknown as FakeNative
const profile: Profile = { id: 'user-1', org_id: 'org-1', full_name: 'Anna', role: null, org_name: 'Muster AG' }
const app = { version: '0.1.2', os: 'windows' }
const success: RunOutcome = { status: 'success', duration_ms: 90_000, message: null, error_type: null, output_dir: 'C:\\out' }

// The run under way: its arguments, its event handler and how to end it.
type OpenRun = { args: native.RunArgs; emit: (event: unknown) => void; finish: (outcome: RunOutcome) => void; fail: (why: unknown) => void }
let openRun: OpenRun | undefined

beforeEach(() => {
  fake.reset()
  fakeNative.reset()
  openRun = undefined
  fakeNative.runAutomation.mockImplementation(
    (args: native.RunArgs, onEvent: (event: unknown) => void) =>
      new Promise((resolve, reject) => {
        openRun = { args, emit: (event) => act(() => onEvent(event)), finish: resolve, fail: reject }
      }),
  )
})

const inputs = [
  { key: 'month', type: 'text', label: 'Monat', default: '2026-03' },
  { key: 'token', type: 'secret', label: 'Zugang' },
]

function entitlementWith(more: Partial<Entitlement> = {}): Entitlement {
  const base = fakeEntitlement()
  return fakeEntitlement({ manifest: { ...base.manifest!, inputs }, ...more })
}

function renderPage(entitlement = entitlementWith()) {
  const onBack = vi.fn()
  const { unmount } = render(<AutomationView entitlement={entitlement} profile={profile} app={app} onBack={onBack} />)
  return { onBack, unmount }
}

const runButton = () => document.querySelector<HTMLButtonElement>('button[type="submit"]')!
const submit = () => fireEvent.submit(document.querySelector('form')!)

async function startRunning() {
  fireEvent.change(document.getElementById('input-token')!, { target: { value: 'geheim' } })
  submit()
  await waitFor(() => expect(openRun).toBeDefined())
  return openRun!
}

async function finish(run: OpenRun, outcome: RunOutcome) {
  await act(async () => run.finish(outcome))
}

describe('what the page shows before a run', () => {
  it('shows the block reason instead of the form', () => {
    renderPage(entitlementWith({ usable: false, status: 'paused' }))
    expect(screen.getByRole('status').textContent).toContain('pausiert')
    expect(document.querySelector('form')).toBeNull()
  })

  it.each(['package_path', 'sha256', 'signature'] as const)('does nothing at all without a %s, not even validation', async (field) => {
    renderPage(entitlementWith({ [field]: null, manifest: { ...fakeEntitlement().manifest!, inputs: [{ key: 'x', type: 'text', label: 'X' }] } }))
    submit()
    await act(async () => {})
    expect(screen.queryByText('Bitte füllen Sie dieses Feld aus.')).toBeNull()
    expect(fakeNative.isInstalled).not.toHaveBeenCalled()
  })

  it('validates first and starts nothing while an input is missing', async () => {
    renderPage(entitlementWith({ manifest: { ...fakeEntitlement().manifest!, inputs: [{ key: 'x', type: 'text', label: 'X' }] } }))
    submit()
    expect(screen.getByText('Bitte füllen Sie dieses Feld aus.')).toBeTruthy()
    await act(async () => {})
    expect(fakeNative.isInstalled).not.toHaveBeenCalled()
  })

  it('shows the version and goes back', () => {
    const { onBack } = renderPage()
    expect(screen.getByText('Version 1.0.0')).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Alle Automationen' }))
    expect(onBack).toHaveBeenCalled()
  })
})

describe('the road of a run', () => {
  it('runs an installed package straight away with the submitted values and records the outcome', async () => {
    renderPage()
    const run = await startRunning()
    expect(fake.createPackageDownloadAddress).not.toHaveBeenCalled()
    expect(fakeNative.installPackage).not.toHaveBeenCalled()
    expect(fakeNative.isInstalled).toHaveBeenCalledWith('invoice-export', '1.0.0')
    expect(fakeNative.setSecret).toHaveBeenCalledWith('input.invoice-export.token', 'geheim')
    expect(run.args).toEqual({
      run_id: expect.stringMatching(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/),
      slug: 'invoice-export',
      version: '1.0.0',
      entry: 'main.py',
      trigger: 'manual',
      inputs: { month: '2026-03', token: 'geheim' },
      config: { region: 'ch' },
    })
    expect(runButton().disabled).toBe(true)
    expect(screen.getByRole('button', { name: 'Alle Automationen' })).toHaveProperty('disabled', true)
    await finish(run, success)
    expect(screen.getByRole('status').textContent).toBe('Die Automation ist fertig. Dauer: 1 Min. 30 Sek.')
    expect(runButton().textContent).toBe('Nochmals ausführen')
    expect(fake.recordRun).toHaveBeenCalledWith({
      org_id: 'org-1', user_id: 'user-1', automation_id: 'automation-1', version: '1.0.0',
      trigger: 'manual', status: 'success', duration_ms: 90_000, error_type: null,
    })
  })

  it('installs a missing package from a signed address, showing each step, before saving secrets', async () => {
    const order: string[] = []
    let step!: (name: string) => void
    let installed!: () => void
    fakeNative.isInstalled.mockResolvedValue(false)
    fakeNative.installPackage.mockImplementation((_args, onStep) => {
      order.push('install')
      step = (name) => act(() => onStep(name))
      return new Promise<void>((resolve) => (installed = resolve))
    })
    fakeNative.setSecret.mockImplementation(async () => void order.push('secret'))
    renderPage()
    fireEvent.change(document.getElementById('input-token')!, { target: { value: 'geheim' } })
    submit()
    expect(await screen.findByText('Automation wird geladen …')).toBeTruthy()
    expect(fake.createPackageDownloadAddress).toHaveBeenCalledWith('invoice-export/1.0.0.zip')
    await waitFor(() => expect(fakeNative.installPackage).toHaveBeenCalled())
    expect(fakeNative.installPackage.mock.calls[0]?.[0]).toEqual({
      slug: 'invoice-export', version: '1.0.0', sha256: 'ab'.repeat(32), signature: 'c2lnbmF0dXJl',
      url: 'http://127.0.0.1:9/package.zip?token=t',
    })
    step('verifying')
    expect(screen.getByText('Herkunft wird geprüft …')).toBeTruthy()
    step('preparing')
    expect(screen.getByText('Automation wird eingerichtet. Das dauert beim ersten Mal einen Moment …')).toBeTruthy()
    expect(order).toEqual(['install'])
    await act(async () => installed())
    await waitFor(() => expect(openRun).toBeDefined())
    expect(order).toEqual(['install', 'secret'])
    expect(screen.queryByText(/Automation wird/)).toBeNull()
  })

  it.each<[string, () => void, string]>([
    ['the installed check rejects', () => fakeNative.isInstalled.mockRejectedValue('Das Paket ist ungültig.'), 'Das Paket ist ungültig.'],
    ['no signed address comes', () => {
      fakeNative.isInstalled.mockResolvedValue(false)
      fake.createPackageDownloadAddress.mockResolvedValue({ data: null, error: { message: 'not found' } })
    }, runTexts.downloadFailed],
    ['the installation rejects', () => {
      fakeNative.isInstalled.mockResolvedValue(false)
      fakeNative.installPackage.mockRejectedValue('Die Signatur des Pakets stimmt nicht.')
    }, 'Die Signatur des Pakets stimmt nicht.'],
    ['saving a secret rejects', () => fakeNative.setSecret.mockRejectedValue('Der Schlüsselbund ist nicht erreichbar.'), 'Der Schlüsselbund ist nicht erreichbar.'],
    ['a step fails with no text', () => fakeNative.isInstalled.mockRejectedValue(new Error('bridge')), 'Etwas ist schiefgelaufen. Bitte versuchen Sie es erneut.'],
  ])('stops with the failure text when %s, and runs nothing', async (_what, arrange, text) => {
    arrange()
    renderPage()
    fireEvent.change(document.getElementById('input-token')!, { target: { value: 'geheim' } })
    submit()
    expect((await screen.findByRole('alert')).textContent).toBe(text)
    expect(fakeNative.runAutomation).not.toHaveBeenCalled()
    expect(runButton().textContent).toBe('Ausführen')
    expect(runButton().disabled).toBe(false)
  })

  it('saves no secret when the installation fails', async () => {
    fakeNative.isInstalled.mockResolvedValue(false)
    fakeNative.installPackage.mockRejectedValue('Das Paket ist zu gross.')
    renderPage()
    await startRunningOrFail()
    expect(fakeNative.setSecret).not.toHaveBeenCalled()
  })

  it('records nothing when the run itself rejects', async () => {
    renderPage()
    const run = await startRunning()
    await act(async () => run.fail('Die Automation liess sich nicht starten.'))
    expect(screen.getByRole('alert').textContent).toBe('Die Automation liess sich nicht starten.')
    expect(fake.recordRun).not.toHaveBeenCalled()
  })

  it('starts one run only when submitted twice before the first phase change', async () => {
    let answer!: (installed: boolean) => void
    fakeNative.isInstalled.mockReturnValue(new Promise((resolve) => (answer = resolve)))
    renderPage()
    fireEvent.change(document.getElementById('input-token')!, { target: { value: 'geheim' } })
    submit()
    submit()
    await act(async () => answer(true))
    await waitFor(() => expect(openRun).toBeDefined())
    expect(fakeNative.isInstalled).toHaveBeenCalledTimes(1)
    expect(fakeNative.runAutomation).toHaveBeenCalledTimes(1)
  })

  it('records a cancelled run, after asking to cancel it by its id', async () => {
    fakeNative.cancelRun.mockReturnValue(new Promise(() => {}))
    renderPage()
    const run = await startRunning()
    fireEvent.click(screen.getByRole('button', { name: 'Abbrechen' }))
    expect(fakeNative.cancelRun).toHaveBeenCalledWith(run.args.run_id)
    await finish(run, { ...success, status: 'cancelled', error_type: 'Cancelled' })
    expect(screen.getByRole('status').textContent).toBe(runTexts.cancelled)
    expect(fake.recordRun).toHaveBeenCalledWith(expect.objectContaining({ status: 'cancelled' }))
    expect(screen.queryByRole('button', { name: 'Abbrechen' })).toBeNull()
  })

  it('still records a run that ends after its page was left', async () => {
    const { unmount } = renderPage()
    const run = await startRunning()
    unmount()
    await act(async () => run.finish(success))
    expect(fake.recordRun).toHaveBeenCalledWith(expect.objectContaining({ status: 'success' }))
  })

  it('drops a failing runs insert without a word', async () => {
    fake.recordRun.mockImplementation(() => {
      throw new Error('offline')
    })
    renderPage()
    const run = await startRunning()
    await finish(run, success)
    expect(screen.getByRole('status').textContent).toContain('fertig')
  })

  async function startRunningOrFail() {
    fireEvent.change(document.getElementById('input-token')!, { target: { value: 'geheim' } })
    submit()
    await screen.findByRole('alert')
  }
})

describe('while it runs', () => {
  it('keeps the focus on the progress section while busy, then hands it to the outcome', async () => {
    renderPage()
    fireEvent.change(document.getElementById('input-token')!, { target: { value: 'geheim' } })
    runButton().focus()
    fireEvent.click(runButton())
    await waitFor(() => expect(openRun).toBeDefined())
    expect(runButton().disabled).toBe(true)
    expect(document.activeElement).toBe(document.querySelector('section'))
    await finish(openRun!, success)
    expect(document.activeElement).toBe(document.querySelector('[data-slot="result-region"]'))
  })

  it('shows progress, its caption from the newest message or log line, and the log only afterwards', async () => {
    renderPage()
    const run = await startRunning()
    const bar = screen.getByRole('progressbar', { name: 'Fortschritt' })
    expect(bar.getAttribute('aria-valuenow')).toBeNull()
    expect(screen.getByText(runTexts.running)).toBeTruthy()
    run.emit({ event: 'log', level: 'info', message: 'Lese Belege' })
    expect(document.querySelector('[data-slot="progress-caption"]')?.textContent).toBe('Lese Belege')
    run.emit({ event: 'progress', fraction: 0.4, message: 'Seite 2 von 5' })
    expect(bar.getAttribute('aria-valuenow')).toBe('40')
    expect(document.querySelector('[data-slot="progress-caption"]')?.textContent).toBe('Seite 2 von 5')
    run.emit({ event: 'log', level: 'warning', message: 'Beleg 3 fehlt' })
    run.emit({ event: 'progress', fraction: null })
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBeNull()
    expect(document.querySelector('[data-slot="progress-caption"]')?.textContent).toBe('Seite 2 von 5')
    expect(screen.queryByText('Protokoll anzeigen')).toBeNull()
    run.emit({ event: 'summary', text: '5 Belege exportiert.' })
    await finish(run, { ...success, duration_ms: 2000 })
    expect(screen.getByRole('status').textContent).toBe('5 Belege exportiert. Dauer: 2 Sekunden.')
    expect(screen.queryByRole('progressbar')).toBeNull()
    expect(screen.getByText('Protokoll anzeigen')).toBeTruthy()
    expect(screen.getByText('Beleg 3 fehlt').className).toContain('text-warning')
  })

  it('shows a result file\'s folder apart from its name, so that only the folder is shortened', async () => {
    renderPage()
    const run = await startRunning()
    run.emit({ event: 'result_file', path: 'C:\\Users\\anna\\Documents\\Larkspire\\belege.xlsx', label: 'Belege' })
    const path = document.querySelector('[data-slot="result-path"]')!
    expect(path.getAttribute('title')).toBe('C:\\Users\\anna\\Documents\\Larkspire\\belege.xlsx')
    expect(path.querySelector('[data-slot="result-name"]')?.textContent).toBe('belege.xlsx')
    expect(path.textContent).toBe('C:\\Users\\anna\\Documents\\Larkspire\\belege.xlsx')
  })

  it('opens and shows result files while the run goes on, and shows a refused action', async () => {
    renderPage()
    const run = await startRunning()
    run.emit({ event: 'result_file', path: 'C:\\out\\export.csv', label: 'Export' })
    fireEvent.click(screen.getByRole('button', { name: 'Öffnen' }))
    expect(fakeNative.openPath).toHaveBeenCalledWith('C:\\out\\export.csv')
    fakeNative.revealPath.mockRejectedValue('Der Ordner liess sich nicht öffnen.')
    fireEvent.click(screen.getByRole('button', { name: 'Im Ordner zeigen' }))
    expect((await screen.findByRole('alert')).textContent).toBe('Der Ordner liess sich nicht öffnen.')
    fakeNative.openPath.mockRejectedValue({ code: 5 })
    fireEvent.click(screen.getByRole('button', { name: 'Öffnen' }))
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Etwas ist schiefgelaufen. Bitte versuchen Sie es erneut.'))
    fakeNative.openPath.mockResolvedValue(null)
    fireEvent.click(screen.getByRole('button', { name: 'Öffnen' }))
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull())
  })

  it('clears the last run\'s files, log and action error at the next start, keeping the values', async () => {
    renderPage()
    let run = await startRunning()
    run.emit({ event: 'result_file', path: 'C:\\out\\a.csv', label: 'A' })
    run.emit({ event: 'log', level: 'info', message: 'eins' })
    await finish(run, success)
    openRun = undefined
    fakeNative.isInstalled.mockReturnValue(new Promise(() => {}))
    submit()
    await act(async () => {})
    expect(screen.queryByText('A')).toBeNull()
    expect(screen.queryByText('Protokoll anzeigen')).toBeNull()
    expect(screen.getByRole('status').textContent).toBe('Die Automation ist fertig. Dauer: 1 Min. 30 Sek.')
    expect((document.getElementById('input-month') as HTMLInputElement).value).toBe('2026-03')
    void run
  })
})

describe('focus', () => {
  it('moves to the result region when the run ends or fails, but not twice for the same failure kind', async () => {
    fakeNative.isInstalled.mockRejectedValue('Das Paket ist ungültig.')
    renderPage()
    fireEvent.change(document.getElementById('input-token')!, { target: { value: 'geheim' } })
    submit()
    await screen.findByRole('alert')
    const region = document.querySelector('[data-slot="result-region"]')
    expect(document.activeElement).toBe(region)
    ;(document.getElementById('input-month') as HTMLElement).focus()
    submit()
    await waitFor(() => expect(fakeNative.isInstalled).toHaveBeenCalledTimes(2))
    await act(async () => {})
    expect(document.activeElement?.id).toBe('input-month')
    fakeNative.isInstalled.mockResolvedValue(true)
    submit()
    await waitFor(() => expect(openRun).toBeDefined())
    await finish(openRun!, success)
    expect(document.activeElement).toBe(region)
  })
})

describe('hostile manifests and answers', () => {
  const good = { key: 'title', type: 'text', label: 'Titel', default: 'März' }
  const withInputs = (declared: unknown) => entitlementWith({ manifest: { ...fakeEntitlement().manifest!, inputs: declared as never } })

  it.each<[string, unknown[]]>([
    ['an input that is null', [null]],
    ['options that are null', [{ key: 's', type: 'select', label: 'S', options: [null] }]],
    ['options that are a text', [{ key: 's', type: 'select', label: 'S', options: 'abc' }]],
    ['a label that is a record', [{ key: 'l', type: 'text', label: { de: 'x' } }]],
    ['a help line that is a record', [{ key: 'h', type: 'boolean', label: 'H', help: { de: 'x' } }]],
    ['a file default that is a number', [{ key: 'f', type: 'file', label: 'F', default: 42 }]],
    ['a files default of numbers', [{ key: 'f', type: 'files', label: 'F', default: [1, 2] }]],
    ['a folder default that is a record', [{ key: 'f', type: 'folder', label: 'F', default: {} }]],
    ['a file input keyed "__proto__"', [{ key: '__proto__', type: 'file', label: 'P', required: false }]],
  ])('draws the page around %s, and the good input works and is sent', async (_what, hostile) => {
    // Optional, so that only drawing is at stake, not validation.
    const optional = hostile.map((entry) => (entry && typeof entry === 'object' ? { required: false, ...entry } : entry))
    renderPage(withInputs([...optional, good]))
    const title = document.getElementById('input-title') as HTMLInputElement
    expect(title.value).toBe('März')
    fireEvent.change(title, { target: { value: 'April' } })
    expect(document.body.textContent).not.toMatch(/undefined|NaN|object Object|native code/)
    submit()
    await waitFor(() => expect(openRun).toBeDefined())
    expect(openRun!.args.inputs).toMatchObject({ title: 'April' })
  })

  it.each(['constructor', 'toString', 'valueOf', 'hasOwnProperty'])(
    'shows the input keyed %j empty and refuses it empty when required',
    async (key) => {
      renderPage(withInputs([{ key, type: 'text', label: 'Feld' }]))
      const control = document.getElementById(`input-${key}`) as HTMLInputElement
      expect(control.value).toBe('')
      submit()
      await act(async () => {})
      expect(screen.getByText('Bitte füllen Sie dieses Feld aus.')).toBeTruthy()
      expect(fakeNative.isInstalled).not.toHaveBeenCalled()
      fireEvent.change(control, { target: { value: 'da' } })
      submit()
      await waitFor(() => expect(openRun).toBeDefined())
      expect(JSON.parse(JSON.stringify(openRun!.args.inputs))).toEqual({ [key]: 'da' })
    },
  )

  it('ends a run whose answer is null without a notice or a record, ready for the next', async () => {
    renderPage()
    const run = await startRunning()
    await act(async () => run.finish(null as never))
    expect(runButton().textContent).toBe('Nochmals ausführen')
    expect(document.querySelector('[data-slot="result-region"] [data-slot="notice"]')).toBeNull()
    expect(fake.recordRun).not.toHaveBeenCalled()
  })

  it.each([
    [-0.5, '0', '0%'],
    [1.7, '100', '100%'],
  ])('holds the progress fraction %j to the track: value %s, width %s', async (fraction, value, width) => {
    renderPage()
    const run = await startRunning()
    run.emit({ event: 'progress', fraction })
    const bar = screen.getByRole('progressbar')
    expect(bar.getAttribute('aria-valuenow')).toBe(value)
    expect((bar.firstElementChild as HTMLElement).style.width).toBe(width)
  })

  it('shows neither "undefined" nor "NaN" for a failed run without message or a success without duration', async () => {
    renderPage()
    let run = await startRunning()
    await finish(run, { ...success, status: 'failed', message: undefined as never })
    expect(screen.getByRole('status').textContent).toBe(runTexts.notCompleted)
    openRun = undefined
    submit()
    await waitFor(() => expect(openRun).toBeDefined())
    run = openRun!
    await finish(run, { ...success, duration_ms: 'lang' as never })
    expect(screen.getByRole('status').textContent).toBe(runTexts.finished)
  })
})
