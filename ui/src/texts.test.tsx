// Every text the screens show, written out as it must read, each looked for where a screen shows
// it. The screens' own constants are not used here, so a slip in one of them fails this table.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, expect, it, vi, type Mock } from 'vitest'
import { backend } from './backend/pageBackend'
import type { Profile } from './backend/profile'
import type { Entitlement } from './backend/records'
import * as native from './native/nativeBridge'
import { checkUpdate } from './native/updater'
import { AppShell } from './screens/app-shell/AppShell'
import { AutomationList } from './screens/automation-list/AutomationList'
import { AutomationView } from './screens/automation-view/AutomationView'
import { LoginScreen } from './screens/login/LoginScreen'
import { UpdateBanner } from './screens/update-banner/UpdateBanner'
import { fakeEntitlement, type FakeBackend } from './testing/fakeBackend'
import type { FakeNative } from './testing/fakeNative'

vi.mock('./backend/pageBackend', async () => (await import('./testing/mockModules')).fakeBackendModule())
vi.mock('./native/nativeBridge', async (importOriginal) => (await import('./testing/mockModules')).fakeNativeModule(importOriginal))
vi.mock('./native/updater', () => ({ checkUpdate: vi.fn(), restartApp: vi.fn() }))
vi.mock('./native/fileDialog', () => ({ openFileDialog: vi.fn(async () => null) }))

const fake = backend as unknown as FakeBackend
const fakeNative = native as unknown as FakeNative
const profile: Profile = { id: 'user-1', org_id: 'org-1', full_name: 'Anna Muster', role: null, org_name: 'Muster AG' }
const windows = { version: '0.1.2', os: 'windows' }

beforeEach(() => {
  fake.reset()
  fakeNative.reset()
  ;(checkUpdate as Mock).mockReset().mockResolvedValue(null)
})

const type = (id: string, value: string) => fireEvent.change(document.getElementById(id)!, { target: { value } })
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }))

// Where each text shows: a screen driven into the state that shows it.
async function signIn(status?: number) {
  if (status !== undefined) fake.signInWithPassword.mockResolvedValue({ data: {}, error: { status } })
  render(<LoginScreen />)
  if (status === undefined) return
  type('email', 'anna@example.ch')
  type('password', 'geheim')
  fireEvent.submit(document.querySelector('form')!)
  await screen.findByRole('alert')
}

async function codeForm(action?: 'request' | 'redeem', change?: () => void) {
  change?.()
  render(<LoginScreen />)
  click('Einladung oder Code einlösen')
  if (action === 'request') click('Neuen Code anfordern')
  if (action === 'redeem') {
    type('code-email', 'anna@example.ch')
    type('code', '123456')
    type('new-password', action && change ? 'neues-passwort' : 'kurz')
    fireEvent.submit(document.querySelector('form')!)
  }
  if (action) await waitFor(() => expect(document.querySelector('[data-slot="notice"]')).not.toBeNull())
}

async function requestCode(answer: { status: number } | null) {
  fake.resetPasswordForEmail.mockResolvedValue({ data: {}, error: answer })
  render(<LoginScreen />)
  click('Einladung oder Code einlösen')
  type('code-email', 'anna@example.ch')
  click('Neuen Code anfordern')
  await waitFor(() => expect(document.querySelector('[data-slot="notice"]')).not.toBeNull())
}

function list(entitlements: Entitlement[] | null = [fakeEntitlement()], error: string | null = null, app = windows) {
  render(<AutomationList entitlements={entitlements} error={error} app={app} onOpen={() => {}} onReload={() => {}} />)
}

async function shell(change?: () => void) {
  change?.()
  render(<AppShell userId="user-1" email="anna@example.ch" />)
  await waitFor(() => expect(fake.fetchEntitlements).toHaveBeenCalled())
  await act(async () => {})
}

const inputs = [
  { key: 'template', type: 'file', label: 'Vorlage' },
  { key: 'attachments', type: 'files', label: 'Anhänge', default: ['C:\\Belege\\x.pdf'] },
  { key: 'target', type: 'folder', label: 'Ziel' },
  { key: 'sources', type: 'files', label: 'Quellen' },
  { key: 'note', type: 'text', label: 'Notiz', required: false },
  { key: 'format', type: 'select', label: 'Format', options: ['CSV'] },
]

function page(more: Partial<Entitlement> = {}, app = windows) {
  const entitlement = fakeEntitlement({ manifest: { ...fakeEntitlement().manifest!, inputs }, ...more })
  render(<AutomationView entitlement={entitlement} profile={profile} app={app} onBack={() => {}} />)
}

// A page whose run the row drives: installation steps, events, then an outcome or a failure.
async function run({ steps = [] as string[], events = [] as unknown[], outcome = undefined as unknown, fail = undefined as unknown, installed = true } = {}) {
  fakeNative.isInstalled.mockResolvedValue(installed)
  if (fail === 'address') fake.createPackageDownloadAddress.mockResolvedValue({ data: null, error: { message: 'down' } })
  fakeNative.installPackage.mockImplementation(async (_args: unknown, onStep: (step: string) => void) => {
    for (const step of steps) act(() => onStep(step))
    if (steps.length) await new Promise(() => {})
  })
  let finish!: (value: unknown) => void
  let reject!: (why: unknown) => void
  let emit!: (event: unknown) => void
  fakeNative.runAutomation.mockImplementation(
    (_args: unknown, onEvent: (event: unknown) => void) =>
      new Promise((resolve, rejectRun) => ((finish = resolve), (reject = rejectRun), (emit = onEvent))),
  )
  page({ manifest: { ...fakeEntitlement().manifest!, inputs: [] } })
  fireEvent.submit(document.querySelector('form')!)
  if (steps.length || fail === 'address') {
    await waitFor(() => expect(fakeNative.isInstalled).toHaveBeenCalled())
    await act(async () => {})
    return
  }
  await waitFor(() => expect(emit).toBeDefined())
  for (const event of events) act(() => emit(event))
  if (fail !== undefined) await act(async () => reject(fail))
  else if (outcome !== undefined) await act(async () => finish(outcome))
}

const outcome = (more: object) => ({ status: 'success', duration_ms: 90_000, message: null, error_type: null, output_dir: 'C:\\out', ...more })

async function banner(state: 'available' | 'installing' | 'percent' | 'failed') {
  let progress!: (message: unknown) => void
  let settle!: (why: unknown) => void
  ;(checkUpdate as Mock).mockResolvedValue({
    version: '0.2.0',
    downloadAndInstall: (onProgress: (message: unknown) => void) =>
      new Promise((_resolve, reject) => ((progress = onProgress), (settle = reject))),
  })
  render(<UpdateBanner />)
  await screen.findByRole('status')
  if (state === 'available') return
  click('Jetzt aktualisieren')
  if (state === 'percent') {
    act(() => progress({ event: 'Started', data: { contentLength: 100 } }))
    act(() => progress({ event: 'Progress', data: { chunkLength: 42 } }))
  }
  if (state === 'failed') await act(async () => settle('signature'))
}

const shown = (text: string) => async () => expect((await screen.findAllByText(text)).length).toBeGreaterThan(0)
const named = (role: string, text: string) => async () => expect(await screen.findByRole(role, { name: text })).toBeTruthy()

const rows: [text: string, arrange: () => unknown, check?: () => Promise<void>][] = [
  // Sign-in
  ['Larkspire', () => signIn()],
  ['Melden Sie sich mit Ihrer E-Mail-Adresse und Ihrem Passwort an.', () => signIn()],
  ['E-Mail', () => signIn()],
  ['Passwort', () => signIn()],
  ['Anmelden', () => signIn()],
  ['Einladung oder Code einlösen', () => signIn()],
  ['Passwort vergessen? Dort fordern Sie einen neuen Code an.', () => signIn()],
  ['E-Mail oder Passwort stimmt nicht.', () => signIn(400)],
  ['Das ist gerade nicht möglich. Bitte prüfen Sie Ihre Internetverbindung.', () => signIn(503)],
  ['Zur Anmeldung', () => codeForm()],
  ['Code einlösen', () => codeForm()],
  ['Den Code finden Sie in der E-Mail von Ostrel Forge. Damit legen Sie Ihr Passwort fest.', () => codeForm()],
  ['Code aus der E-Mail', () => codeForm()],
  ['Neues Passwort', () => codeForm()],
  ['Mindestens 10 Zeichen.', () => codeForm()],
  ['Passwort festlegen und anmelden', () => codeForm()],
  ['Neuen Code anfordern', () => codeForm()],
  ['Bitte geben Sie zuerst Ihre E-Mail-Adresse ein.', () => codeForm('request')],
  ['Bitte warten Sie eine Minute, bevor Sie einen weiteren Code anfordern.', () => requestCode({ status: 429 })],
  ['Falls es zu dieser Adresse ein Konto gibt, ist ein neuer Code unterwegs. Prüfen Sie auch den Spam-Ordner.', () => requestCode(null)],
  ['Das Passwort braucht mindestens 10 Zeichen.', () => codeForm('redeem')],
  ['Der Code stimmt nicht oder ist abgelaufen. Fordern Sie unten einen neuen an.', () => codeForm('redeem', () => fake.verifyOtp.mockResolvedValue({ data: {}, error: { status: 403 } }))],
  ['Das Passwort wurde nicht angenommen. Bitte wählen Sie ein anderes und fordern Sie einen neuen Code an.', () => codeForm('redeem', () => fake.updateUser.mockResolvedValue({ data: {}, error: { status: 422 } }))],
  // Shell
  ['Hauptnavigation', () => shell(), named('navigation', 'Hauptnavigation')],
  ['Automationen', () => shell(), named('button', 'Automationen')],
  ['Abmelden', () => shell()],
  ['Version 0.1.2', () => shell()],
  ['Ihr Konto ist noch keiner Firma zugeordnet. Bitte melden Sie sich bei Ostrel Forge.', () => shell(() => fake.fetchProfile.mockResolvedValue({ data: null, error: null }))],
  ['Ihre Automationen liessen sich nicht laden. Bitte prüfen Sie Ihre Internetverbindung.', () => shell(() => fake.fetchEntitlements.mockResolvedValue({ data: null, error: { message: 'down' } }))],
  // List
  ['Ihre Automationen', () => list()],
  ['Wählen Sie eine Automation, um sie auf diesem Computer auszuführen.', () => list()],
  ['Erneut versuchen', () => list(null, 'Fehler')],
  ['Noch keine Automationen', () => list([])],
  ['Sobald Ostrel Forge eine Automation für Sie freischaltet, erscheint sie hier. Sie müssen nichts weiter tun.', () => list([])],
  ['Nicht verfügbar', () => list([fakeEntitlement({ version: null })])],
  // Availability, on the page
  ['Diese Automation wird gerade für Sie vorbereitet und ist in Kürze verfügbar.', () => page({ version: null })],
  ['Diese Automation gibt es nicht für Windows.', () => page({ manifest: { ...fakeEntitlement().manifest!, platforms: ['macos'] } })],
  ['Diese Automation gibt es nicht für Linux.', () => page({ manifest: { ...fakeEntitlement().manifest!, platforms: ['windows'] } }, { version: '0.1.2', os: 'linux' })],
  ['Diese Automation gibt es nicht für macOS.', () => page({}, { version: '0.1.2', os: 'macos' })],
  ['Diese Automation gibt es nicht für dieses Betriebssystem.', () => page({}, { version: '0.1.2', os: 'plan9' })],
  ['Diese Automation braucht eine neuere Version von Larkspire. Bitte aktualisieren Sie die App.', () => page({ manifest: { ...fakeEntitlement().manifest!, min_app_version: '9.0.0' } })],
  ['Diese Automation ist zurzeit pausiert. Bei Fragen melden Sie sich bei Ostrel Forge.', () => page({ usable: false, status: 'paused' })],
  ['Die Freischaltung ist am 15. Januar 2026 abgelaufen. Für eine Verlängerung melden Sie sich bei Ostrel Forge.', () => page({ usable: false, expires_at: '2026-01-15T12:00:00Z' })],
  ['Ihr Konto ist zurzeit gesperrt. Bitte melden Sie sich bei Ostrel Forge.', () => page({ usable: false })],
  // Form
  ['Alle Automationen', () => page()],
  ['Ausführen', () => page()],
  ['Version 1.0.0', () => page()],
  ['optional', () => page()],
  ['Bitte wählen', () => page()],
  ['Datei auswählen', () => page()],
  ['Vorlage: Datei auswählen', () => page(), named('button', 'Vorlage: Datei auswählen')],
  ['Dateien auswählen', () => page()],
  ['Weitere hinzufügen', () => page()],
  ['Ordner auswählen', () => page()],
  ['x.pdf entfernen', () => page(), named('button', 'x.pdf entfernen')],
  ['Bitte füllen Sie dieses Feld aus.', () => (page(), fireEvent.submit(document.querySelector('form')!))],
  ['Bitte wählen Sie eine Datei aus.', () => (page(), fireEvent.submit(document.querySelector('form')!))],
  ['Bitte wählen Sie einen Ordner aus.', () => (page(), fireEvent.submit(document.querySelector('form')!))],
  // Run
  ['Automation wird geladen …', () => run({ installed: false, steps: ['downloading'] })],
  ['Herkunft wird geprüft …', () => run({ installed: false, steps: ['verifying'] })],
  ['Automation wird eingerichtet. Das dauert beim ersten Mal einen Moment …', () => run({ installed: false, steps: ['preparing'] })],
  ['Die Automation liess sich nicht laden. Bitte prüfen Sie die Internetverbindung.', () => run({ installed: false, fail: 'address' })],
  ['Fortschritt', () => run(), named('progressbar', 'Fortschritt')],
  ['Läuft …', () => run()],
  ['Abbrechen', () => run()],
  ['Öffnen', () => run({ events: [{ event: 'result_file', path: 'C:\\out\\a.csv', label: 'A' }] })],
  ['Im Ordner zeigen', () => run({ events: [{ event: 'result_file', path: 'C:\\out\\a.csv', label: 'A' }] })],
  ['Die Automation ist fertig. Dauer: 1 Min. 30 Sek.', () => run({ outcome: outcome({}) })],
  ['Die Automation ist fertig. Dauer: unter einer Sekunde.', () => run({ outcome: outcome({ duration_ms: 999 }) })],
  ['Die Automation ist fertig. Dauer: 1 Sekunde.', () => run({ outcome: outcome({ duration_ms: 1499 }) })],
  ['Die Automation ist fertig. Dauer: 2 Sekunden.', () => run({ outcome: outcome({ duration_ms: 1500 }) })],
  ['Die Automation ist fertig. Dauer: 1 Minute.', () => run({ outcome: outcome({ duration_ms: 59_500 }) })],
  ['Die Automation ist fertig. Dauer: 2 Minuten.', () => run({ outcome: outcome({ duration_ms: 120_000 }) })],
  ['Die Automation ist fertig. Dauer: 61 Min. 1 Sek.', () => run({ outcome: outcome({ duration_ms: 3_661_000 }) })],
  ['Nochmals ausführen', () => run({ outcome: outcome({}) })],
  ['Die Automation konnte nicht abgeschlossen werden.', () => run({ outcome: outcome({ status: 'failed' }) })],
  [
    'In der Automation ist ein unerwarteter Fehler aufgetreten. Bitte versuchen Sie es erneut. Bleibt der Fehler bestehen, melden Sie sich bei Ostrel Forge.',
    () => run({ outcome: outcome({ status: 'error' }) }),
  ],
  ['Der Lauf wurde abgebrochen.', () => run({ outcome: outcome({ status: 'cancelled' }) })],
  ['Protokoll anzeigen', () => run({ events: [{ event: 'log', level: 'info', message: 'eins' }], outcome: outcome({}) })],
  ['Etwas ist schiefgelaufen. Bitte versuchen Sie es erneut.', () => run({ fail: new Error('page fault') })],
  // Update banner
  ['Version 0.2.0 von Larkspire ist verfügbar.', () => banner('available')],
  ['Jetzt aktualisieren', () => banner('available')],
  ['Update wird installiert. Die App startet danach neu.', () => banner('installing')],
  ['Update wird installiert (42 %). Die App startet danach neu.', () => banner('percent')],
  ['Das Update liess sich nicht installieren. Bitte prüfen Sie die Internetverbindung.', () => banner('failed')],
  ['Erneut versuchen', () => banner('failed')],
]

it.each(rows)('shows %j', async (text, arrange, check = shown(text)) => {
  await arrange()
  await check()
})
