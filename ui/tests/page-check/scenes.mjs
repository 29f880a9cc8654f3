// The screens and states the page check walks. Each scene starts a fresh page with its shell
// set-up and backend answers, drives it into its states and calls `snap` at each one.
import { resolveColors, tokens } from './theme.mjs'

// The build's development default; the check answers it with page.route.
export const BACKEND = 'http://127.0.0.1:54321'
export const PROBE_PATH = '/inline-probe.html'

const LONG_PATH = 'C:\\Users\\anna.muster\\Documents\\Buchhaltung\\2026\\Maerz\\Belege-und-Quittungen-des-Monats-Maerz-2026.pdf'

const DEEP_PATH = 'C:\\Users\\anna.muster\\Documents\\Larkspire\\Ergebnisse\\invoice-export\\2026-03-01T12-00-00\\belege.xlsx'

const manifest = (inputs = []) => ({ entry: 'main.py', platforms: ['windows'], min_app_version: '0.1.0', inputs })

const entitlement = (slug, name, more = {}) => ({
  grant_id: `grant-${slug}`,
  slug,
  automation_id: `automation-${slug}`,
  name,
  description: 'Exportiert die Belege des Monats als Tabelle und legt sie im gewählten Ordner ab, nach Lieferant sortiert.',
  icon: 'table',
  version: '1.0.0',
  manifest: manifest(),
  package_path: `${slug}/1.0.0.zip`,
  sha256: 'ab'.repeat(32),
  signature: 'c2lnbmF0dXJl',
  config: {},
  usable: true,
  status: 'active',
  expires_at: null,
  server_now: '2026-03-01T12:00:00Z',
  ...more,
})

// One card per availability state.
const everyAvailability = [
  entitlement('invoice-export', 'Rechnungen exportieren'),
  entitlement('mail-sort', 'Post sortieren', { icon: 'mail', version: null, manifest: null }),
  entitlement('mac-only', 'Nur für den Mac', { icon: 'file', manifest: { ...manifest(), platforms: ['macos'] } }),
  entitlement('needs-update', 'Braucht eine neuere App mit einem recht langen Namen', { icon: 'folder', manifest: { ...manifest(), min_app_version: '9.0.0' } }),
  entitlement('paused', 'Pausiert', { icon: 'bolt', usable: false, status: 'paused' }),
  entitlement('expired', 'Abgelaufen', { icon: null, usable: false, expires_at: '2026-02-01T00:00:00Z' }),
  entitlement('locked', 'Gesperrt', { icon: 'unknown', usable: false }),
]

const profileRow = { id: 'user-1', org_id: 'org-1', full_name: 'Anna Muster-Bernasconi von Graffenried', role: 'member', organizations: { name: 'Muster Treuhand und Beratung AG' } }

/** The backend of a signed-in user: the profile and `list` as the entitlements, logout confirmed. */
function signedInBackend({ list = everyAvailability, profile = [profileRow], more } = {}) {
  return async (request) => {
    const answer = await more?.(request)
    if (answer !== undefined) return answer
    if (request.path.endsWith('/rpc/my_entitlements')) return typeof list === 'function' ? list() : { body: list }
    if (request.path.endsWith('/profiles')) return { body: profile }
    if (request.path.endsWith('/auth/v1/logout')) return { status: 204 }
    if (request.path.startsWith('/storage/v1/object/sign/')) return { body: { signedURL: '/object/sign/packages/x.zip?token=t' } }
    return { body: {} }
  }
}

function fail(...problems) {
  throw Object.assign(new Error(problems.join('; ')), { problems })
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected))
    fail(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`)
}

async function activeElement(page) {
  return page.evaluate(() => {
    const element = document.activeElement
    if (!element || element === document.body) return 'body'
    return { tag: element.tagName.toLowerCase(), text: element.textContent?.trim() ?? '', disabled: element.matches(':disabled') }
  })
}

async function openAutomation(page, name) {
  await page.getByRole('button', { name: new RegExp(name) }).click()
  await page.waitForSelector('text=Alle Automationen')
}

// Where the element stands inside the scrolling main area: wholly in sight or not.
const inSight = (page, selector) =>
  page.$eval(selector, (element) => {
    const area = element.closest('main').getBoundingClientRect()
    const box = element.getBoundingClientRect()
    return box.top >= area.top - 1 && box.bottom <= area.bottom + 1
  })

// After a drawn frame, so that what the page does on a resize (before it paints) is done.
const columnTop = (page) =>
  page.$eval('[data-slot="login-column"]', async (column) => {
    for (let frame = 0; frame < 2; frame++) await new Promise((done) => requestAnimationFrame(done))
    return column.getBoundingClientRect().top
  })

const bannerHeight = (page) => page.$eval('[data-slot="update-banner"]', (strip) => strip.getBoundingClientRect().height)

export const scenes = [
  {
    name: 'sign-in',
    setup: { update: true },
    backend: async ({ path }) => (path === '/auth/v1/token' ? { status: 400, body: { code: 400, error_code: 'invalid_credentials', msg: 'Invalid login credentials' } } : undefined),
    async drive({ page, snap, requests }) {
      await page.waitForSelector('[data-slot="login-screen"]')
      expectEqual(await page.evaluate(() => document.activeElement?.id), 'email', 'focused field')
      const stored = await page.evaluate(() => [localStorage.length, sessionStorage.length])
      expectEqual(stored, [0, 0], 'web storage entries')
      const logo = await page.getAttribute('img', 'src')
      if (!logo?.startsWith('data:image/png;base64,')) fail(`logo is not inlined: ${logo?.slice(0, 40)}`)
      await snap('empty')
      await page.fill('#email', 'anna.muster@example.ch')
      await page.fill('#password', 'falsch')
      const top = await columnTop(page)
      await page.click('button[type="submit"]')
      await page.waitForSelector('[role="alert"]')
      expectEqual(await page.textContent('[role="alert"]'), 'E-Mail oder Passwort stimmt nicht.', 'error')
      // The message hangs below; the fields the user is looking at stay where they were.
      expectEqual(Math.round(await columnTop(page)), Math.round(top), 'top of the sign-in column after the error')
      await snap('error', { tab: false })
      const origin = new URL(page.url()).origin
      const foreign = requests.filter((url) => !url.startsWith(BACKEND) && !url.startsWith('data:') && !url.startsWith(origin))
      expectEqual(foreign, [], 'requests outside the page origin and the backend')
    },
  },
  {
    // The sign-in held: the button is disabled and the focus must not fall to the page body.
    name: 'sign-in-busy',
    backend: async ({ path }) => (path === '/auth/v1/token' ? 'hold' : undefined),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="login-screen"]')
      await page.fill('#email', 'anna.muster@example.ch')
      await page.fill('#password', 'geheim')
      await page.focus('#password')
      await page.keyboard.press('Tab')
      expectEqual((await activeElement(page)).text, 'Anmelden', 'focus before pressing')
      await page.keyboard.press('Enter')
      await page.waitForSelector('button[type="submit"]:disabled')
      await page.waitForTimeout(100)
      const during = await activeElement(page)
      if (during === 'body' || during.disabled) fail(`while signing in the focus is on ${JSON.stringify(during)}`)
      await snap('busy', { tab: false })
    },
  },
  {
    name: 'code',
    setup: { update: true },
    backend: async ({ path }) => (path === '/auth/v1/recover' ? { body: {} } : path === '/auth/v1/verify' ? { status: 403, body: { msg: 'expired' } } : undefined),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="login-screen"]')
      await page.getByRole('button', { name: 'Einladung oder Code einlösen' }).click()
      await page.waitForSelector('#code')
      await snap('empty')
      await page.getByRole('button', { name: 'Neuen Code anfordern' }).click()
      await page.waitForSelector('[role="alert"]')
      await snap('missing-email', { tab: false })
      await page.fill('#code-email', 'anna.muster@example.ch')
      const top = await columnTop(page)
      await page.getByRole('button', { name: 'Neuen Code anfordern' }).click()
      await page.waitForSelector('[data-tone="success"]')
      // Where the window leaves room below, the confirmation moves nothing above it.
      const room = await page.$eval('[data-slot="login-column"]', (column) => column.parentElement.scrollHeight <= column.parentElement.clientHeight)
      if (room) expectEqual(Math.round(await columnTop(page)), Math.round(top), 'top of the code column after the confirmation')
      // The tallest sign-in state: banner, confirmation; at 880×600 it must scroll from its top.
      await snap('code-sent')
      await page.fill('#code', '12 34 56')
      await page.fill('#new-password', 'kurz')
      await page.click('button[type="submit"]')
      await page.waitForSelector('text=Das Passwort braucht mindestens 10 Zeichen.')
      await snap('short-password', { tab: false })
      await page.fill('#new-password', 'lang-genug-123')
      await page.click('button[type="submit"]')
      await page.waitForSelector('text=Der Code stimmt nicht oder ist abgelaufen. Fordern Sie unten einen neuen an.')
      await snap('wrong-code', { tab: false })
    },
  },
  {
    name: 'list',
    setup: { signedIn: true },
    backend: signedInBackend(),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      const cards = await page.$$eval('[data-slot="automation-card"] h2', (headings) => headings.map((heading) => heading.textContent))
      expectEqual(cards.length, everyAvailability.length, 'cards')
      expectEqual(await page.locator('text=Nicht verfügbar').count(), 6, 'unavailable badges')
      await snap('every-availability')
    },
  },
  {
    name: 'list-loading',
    setup: { signedIn: true },
    backend: signedInBackend({ list: () => 'hold' }),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="placeholders"]')
      await snap('placeholders')
    },
  },
  {
    name: 'list-empty',
    setup: { signedIn: true },
    backend: signedInBackend({ list: [] }),
    async drive({ page, snap }) {
      await page.waitForSelector('text=Noch keine Automationen')
      await snap('empty')
    },
  },
  {
    name: 'list-error',
    setup: { signedIn: true },
    makeBackend: () => {
      let loads = 0
      return signedInBackend({ list: () => (++loads === 1 ? { body: everyAvailability.slice(0, 3) } : { status: 500, body: { message: 'down' } }) })
    },
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      // A reload on the window's focus fails: the error row above the old list.
      await page.evaluate(() => window.dispatchEvent(new Event('focus')))
      await page.waitForSelector('[role="alert"]')
      expectEqual(await page.locator('[data-slot="automation-card"]').count(), 3, 'cards kept')
      await snap('error-above-list')
    },
  },
  {
    name: 'list-first-load-fails',
    setup: { signedIn: true },
    backend: signedInBackend({ list: () => ({ status: 500, body: { message: 'down' } }) }),
    async drive({ page, snap }) {
      await page.waitForSelector('[role="alert"]')
      await snap('error-only')
    },
  },
  {
    name: 'no-company',
    setup: { signedIn: true },
    backend: signedInBackend({ profile: [] }),
    async drive({ page, snap }) {
      await page.waitForSelector('text=Ihr Konto ist noch keiner Firma zugeordnet. Bitte melden Sie sich bei Ostrel Forge.')
      await snap('warning')
    },
  },
  {
    name: 'blocked-page',
    setup: { signedIn: true },
    backend: signedInBackend(),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await openAutomation(page, 'Braucht eine neuere App')
      await page.waitForSelector('text=Diese Automation braucht eine neuere Version von Larkspire. Bitte aktualisieren Sie die App.')
      await snap('reason')
    },
  },
  {
    name: 'form',
    setup: { signedIn: true },
    backend: signedInBackend({
      list: [
        entitlement('every-input', 'Jede Art von Eingabe', {
          manifest: manifest([
            { key: 'month', type: 'date', label: 'Monat', help: 'Der Monat, dessen Belege exportiert werden.' },
            { key: 'title', type: 'text', label: 'Titel', default: 'Belege März' },
            { key: 'note', type: 'text', label: 'Bemerkung', multiline: true, required: false },
            { key: 'token', type: 'secret', label: 'Zugangsschlüssel' },
            { key: 'count', type: 'number', label: 'Anzahl', min: 1, max: 10 },
            { key: 'format', type: 'select', label: 'Format', options: ['CSV', { value: 'xlsx', label: 'Excel' }] },
            { key: 'archive', type: 'boolean', label: 'Eine Kopie archivieren', help: 'Legt die Tabelle zusätzlich im Archiv ab.' },
            { key: 'template', type: 'file', label: 'Vorlage', extensions: ['xlsx'] },
            { key: 'attachments', type: 'files', label: 'Anhänge', default: [LONG_PATH, 'C:\\Belege\\b.pdf'] },
            { key: 'target', type: 'folder', label: 'Zielordner', default: 'C:\\' },
            { key: 'source', type: 'folder', label: 'Quellordner' },
            { key: 'colour', type: 'colour', label: 'Farbe', help: 'Eine Eingabe ohne Feld.' },
          ]),
        }),
      ],
    }),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await openAutomation(page, 'Jede Art von Eingabe')
      await page.waitForSelector('#input-title')
      await snap('every-input')
      await page.getByRole('button', { name: 'Ausführen' }).click()
      await page.waitForSelector('#input-month-error')
      expectEqual(await page.evaluate(() => document.activeElement?.id), 'input-month', 'focus on the first error')
      if (!(await inSight(page, 'label[for="input-month"]'))) fail('the label of the first field in error is out of sight')
      await snap('errors', { tab: false })
    },
  },
  {
    // A manifest and answers as a careless or hostile publisher might make them: the window stays
    // whole, the bad inputs are left out or drawn as plain text, and the good ones work.
    name: 'hostile-manifest',
    setup: { signedIn: true, answers: { is_installed: { ok: true, value: true } }, held: ['run_automation'] },
    backend: signedInBackend({
      list: [
        entitlement('hostile', 'Feindliches Manifest', {
          manifest: manifest([
            null,
            { key: 'title', type: 'text', label: 'Titel', default: 'März' },
            { key: 'title', type: 'number', label: 'Zweiter Titel' },
            { key: 'constructor', type: 'text', label: 'Konstruktor' },
            { key: 'format', type: 'select', label: 'Format', options: [null, 'CSV'], required: false },
            { key: 'kind', type: 'select', label: 'Art', options: 'abc', required: false },
            { key: 'object-label', type: 'text', label: { de: 'Objekt' }, help: { de: 'Hilfe' }, required: false },
            { key: 'template', type: 'file', label: 'Vorlage', default: 42, required: false },
            { key: 'attachments', type: 'files', label: 'Anhänge', default: [1, 2], required: false },
            { key: 'target', type: 'folder', label: 'Ziel', default: {}, required: false },
            { key: '__proto__', type: 'file', label: 'Prototyp', required: false },
            { key: 'unlabelled', type: 'file', required: false },
            { key: 'long', type: 'text', label: 'Sehr'.repeat(60), help: 'Hilfe'.repeat(80), required: false },
          ]),
        }),
        // Its name cannot be drawn: the card is left out, the list stays.
        entitlement('broken', { de: 'Kaputt' }),
      ],
    }),
    async drive({ page, snap, feed, waitHeld, settle }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      expectEqual(await page.locator('[data-slot="automation-card"]').count(), 1, 'cards drawn')
      await openAutomation(page, 'Feindliches Manifest')
      await page.waitForSelector('#input-title')
      const problems = []
      const text = await page.evaluate(() => document.getElementById('root').innerText)
      if (/undefined|NaN|object Object|native code/.test(text)) problems.push(`the page shows ${JSON.stringify(text.match(/.{0,20}(undefined|NaN|object Object|native code).{0,20}/)?.[0])}`)
      if (!(await page.getByRole('navigation', { name: 'Hauptnavigation' }).isVisible())) problems.push('the sidebar is gone')
      const wide = await page.$eval('main', (main) => [main.scrollWidth, main.clientWidth])
      if (wide[0] > wide[1]) problems.push(`the main area is ${wide[0]} px wide in ${wide[1]} px`)
      expectEqual(await page.inputValue('#input-constructor'), '', 'the input keyed constructor')
      expectEqual(await page.locator('[id="input-title"]').count(), 1, 'controls of the key title')
      if (!(await page.getByRole('button', { name: 'Datei auswählen', exact: true }).isVisible())) problems.push('the unlabelled chooser is not named by its button text')
      if (problems.length) fail(...problems)
      await snap('form')
      await page.fill('#input-title', 'April')
      await page.fill('#input-constructor', 'da')
      await page.selectOption('#input-format', 'CSV')
      await page.getByRole('button', { name: 'Ausführen' }).click()
      await waitHeld('run_automation')
      const sent = (await page.evaluate(() => window.__shellCalls.filter((call) => call.cmd === 'run_automation').at(-1).args.args.inputs))
      expectEqual([sent.title, sent.constructor, sent.format], ['April', 'da', 'CSV'], 'inputs sent')
      await feed('run_automation', [
        { event: 'progress', fraction: -0.5, message: { text: 'kein Text' } },
        { event: 'result_file', path: 42, label: { de: 'x' } },
        { event: 'log', level: 'info', message: null },
      ])
      await page.waitForSelector('[data-slot="result-list"]')
      expectEqual(await page.getAttribute('[role="progressbar"]', 'aria-valuenow'), '0', 'progress value of a fraction below 0')
      expectEqual(await page.textContent('[data-slot="progress-caption"]'), 'Läuft …', 'caption for a message that is no text')
      await snap('running', { tab: false })
      await settle('run_automation', { ok: true, value: null })
      await page.waitForSelector('text=Nochmals ausführen')
      expectEqual(await page.locator('[data-slot="result-region"] [data-slot="notice"]').count(), 0, 'notices for a null outcome')
      await snap('null-outcome', { tab: false })
    },
  },
  {
    // The whole road of runs on one page: installation steps, progress, results, every outcome.
    name: 'run',
    setup: { signedIn: true, answers: { is_installed: { ok: true, value: false } }, held: ['install_package', 'run_automation'] },
    backend: signedInBackend({ list: [entitlement('invoice-export', 'Rechnungen exportieren', { manifest: manifest([{ key: 'title', type: 'text', label: 'Titel', default: 'März' }]) })] }),
    async drive({ page, snap, settle, feed, waitHeld }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await openAutomation(page, 'Rechnungen exportieren')
      await snap('idle')
      // Started from the keyboard: the focus must wait somewhere, not on the body.
      await page.getByRole('button', { name: 'Ausführen' }).focus()
      await page.keyboard.press('Enter')
      await waitHeld('install_package')
      for (const step of ['downloading', 'verifying', 'preparing']) {
        await feed('install_package', [step])
        await page.waitForSelector(`text=${{ downloading: 'Automation wird geladen …', verifying: 'Herkunft wird geprüft …', preparing: 'Automation wird eingerichtet. Das dauert beim ersten Mal einen Moment …' }[step]}`)
      }
      const during = await activeElement(page)
      if (during === 'body' || during.disabled) fail(`while installing the focus is on ${JSON.stringify(during)}`)
      await snap('installing', { tab: false })
      await settle('install_package', { ok: true, value: null })
      await waitHeld('run_automation')
      await page.waitForSelector('[role="progressbar"]')
      await snap('running-unknown')
      await feed('run_automation', [
        { event: 'progress', fraction: 0.4, message: 'Belege werden gelesen …' },
        { event: 'log', level: 'info', message: 'Es wurden 42 Belege gefunden.' },
        { event: 'log', level: 'warning', message: 'Ein Beleg hat kein Datum und wird übersprungen.' },
        { event: 'log', level: 'error', message: 'Ein Lieferant ist unbekannt.' },
        { event: 'result_file', path: LONG_PATH, label: 'Belege März 2026 mit einem langen Namen, der nicht in die Zeile passt' },
        { event: 'result_file', path: DEEP_PATH, label: 'Belege' },
        { event: 'summary', text: 'Es wurden 41 Belege exportiert.' },
      ])
      await page.waitForSelector('[data-slot="result-list"]')
      // A deep folder gives way; the file's name stays whole.
      const name = await page.$$eval('[data-slot="result-path"]', (paths) =>
        paths.map((path) => [...path.children].map((part) => [part.textContent, part.scrollWidth <= part.clientWidth])).find(([, [text]]) => text === 'belege.xlsx'),
      )
      expectEqual(name?.map(([, whole]) => whole), [false, true], 'folder cut and name whole in the result row')
      await snap('running-progress')
      await settle('run_automation', { ok: true, value: { status: 'success', duration_ms: 90_000, message: null, error_type: null, output_dir: 'C:\\out' } })
      await page.waitForSelector('text=Es wurden 41 Belege exportiert. Dauer: 1 Min. 30 Sek.')
      await page.click('text=Protokoll anzeigen')
      await snap('success')

      // Started again from the page's end: the page stays where it is while the last results go,
      // and the outcome is brought into sight when it comes.
      const scrollTop = () => page.evaluate(() => document.querySelector('main').scrollTop)
      await page.evaluate(() => {
        const main = document.querySelector('main')
        main.scrollTop = main.scrollHeight
      })
      const atEnd = await scrollTop()
      await page.evaluate(() => [...document.querySelectorAll('button')].find((button) => button.textContent === 'Nochmals ausführen').click())
      await waitHeld('install_package')
      const installing = await scrollTop()
      await settle('install_package', { ok: true, value: null })
      await waitHeld('run_automation')
      expectEqual([installing, await scrollTop()], [atEnd, atEnd], 'scroll position while installing and running')
      await settle('run_automation', { ok: true, value: { status: 'success', duration_ms: 400, message: null, error_type: null, output_dir: 'C:\\out' } })
      await page.waitForSelector('[data-slot="result-region"] [data-slot="notice"]')
      if (!(await inSight(page, '[data-slot="result-region"] [data-slot="notice"]'))) fail('the outcome arrived out of sight')

      const outcomes = [
        ['failed', { status: 'failed', duration_ms: 1200, message: 'Die Tabelle ist schreibgeschützt. Bitte schliessen Sie sie in Excel und versuchen Sie es erneut.', error_type: 'permission', output_dir: 'C:\\out' }],
        ['error', { status: 'error', duration_ms: 500, message: null, error_type: 'crash', output_dir: 'C:\\out' }],
        ['cancelled', { status: 'cancelled', duration_ms: 3000, message: null, error_type: null, output_dir: 'C:\\out' }],
      ]
      for (const [name, outcome] of outcomes) {
        await page.getByRole('button', { name: 'Nochmals ausführen' }).click()
        await waitHeld('install_package')
        await settle('install_package', { ok: true, value: null })
        await waitHeld('run_automation')
        if (name === 'cancelled') {
          await page.getByRole('button', { name: 'Abbrechen' }).click()
        }
        await settle('run_automation', { ok: true, value: outcome })
        await page.waitForSelector('[data-slot="result-region"] [data-slot="notice"]')
        await snap(name, { tab: false })
      }
    },
  },
  {
    name: 'run-blocked',
    setup: { signedIn: true, answers: { is_installed: { ok: false, error: 'Das Paket ist beschädigt. Bitte laden Sie es erneut.' }, open_path: { ok: false, error: 'Die Datei liess sich nicht öffnen.' } } },
    backend: signedInBackend({ list: [entitlement('invoice-export', 'Rechnungen exportieren')] }),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await openAutomation(page, 'Rechnungen exportieren')
      await page.getByRole('button', { name: 'Ausführen' }).click()
      await page.waitForSelector('text=Das Paket ist beschädigt. Bitte laden Sie es erneut.')
      await snap('blocked')
    },
  },
  {
    name: 'run-action-error',
    setup: { signedIn: true, answers: { is_installed: { ok: true, value: true }, open_path: { ok: false, error: 'Die Datei liess sich nicht öffnen.' } }, held: ['run_automation'] },
    backend: signedInBackend({ list: [entitlement('invoice-export', 'Rechnungen exportieren')] }),
    async drive({ page, snap, settle, feed, waitHeld }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await openAutomation(page, 'Rechnungen exportieren')
      await page.getByRole('button', { name: 'Ausführen' }).click()
      await waitHeld('run_automation')
      await feed('run_automation', [{ event: 'result_file', path: 'C:\\out\\belege.xlsx', label: 'Belege' }])
      await settle('run_automation', { ok: true, value: { status: 'success', duration_ms: 400, message: null, error_type: null, output_dir: 'C:\\out' } })
      await page.getByRole('button', { name: 'Öffnen' }).click()
      await page.waitForSelector('text=Die Datei liess sich nicht öffnen.')
      await snap('action-error')
    },
  },
  {
    // Every state of the update strip, which keeps one height throughout.
    name: 'banner',
    setup: { update: true, held: ['updater.download_and_install'] },
    async drive({ page, snap, settle, feed, waitHeld }) {
      await page.waitForSelector('[data-slot="update-banner"]')
      await page.waitForSelector('[data-slot="login-screen"]')
      expectEqual(await page.textContent('[data-slot="update-banner"]'), 'Version 0.2.0 von Larkspire ist verfügbar.Jetzt aktualisieren', 'banner text')
      const heights = { available: await bannerHeight(page) }
      await snap('available')
      await page.getByRole('button', { name: 'Jetzt aktualisieren' }).click()
      await waitHeld('updater.download_and_install')
      await page.waitForSelector('text=Update wird installiert. Die App startet danach neu.')
      heights.installing = await bannerHeight(page)
      await snap('installing', { tab: false })
      await feed('updater.download_and_install', [{ event: 'Started', data: { contentLength: 40 } }, { event: 'Progress', data: { chunkLength: 23 } }])
      await page.waitForSelector('text=Update wird installiert (58 %). Die App startet danach neu.')
      heights.percent = await bannerHeight(page)
      await snap('installing-percent', { tab: false })
      await settle('updater.download_and_install', { ok: false, error: 'signature' })
      await page.waitForSelector('text=Das Update liess sich nicht installieren. Bitte prüfen Sie die Internetverbindung.')
      heights.failed = await bannerHeight(page)
      await snap('failed')
      if (new Set(Object.values(heights)).size !== 1) fail(`the strip changes its height: ${JSON.stringify(heights)}`)
    },
  },
  {
    name: 'banner-over-shell',
    setup: { update: true, signedIn: true },
    backend: signedInBackend(),
    async drive({ page, snap }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await page.waitForSelector('[data-slot="update-banner"]')
      await snap('available')
    },
  },
  {
    // Sign-out offline: the backend unreachable, the session still ends on this computer.
    name: 'sign-out-offline',
    setup: { signedIn: true },
    backend: signedInBackend({ more: async ({ path }) => (path.endsWith('/auth/v1/logout') ? 'abort' : undefined) }),
    async drive({ page, shellCalls }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await page.getByRole('button', { name: 'Abmelden' }).click()
      await page.waitForSelector('[data-slot="login-screen"]', { timeout: 10_000 })
      const deleted = (await shellCalls()).filter((call) => call.cmd === 'secret_delete').map((call) => call.args.key)
      if (!deleted.includes('sb-127-auth-token')) fail(`the stored session was not deleted: ${JSON.stringify(deleted)}`)
    },
    variants: 'one',
  },
  {
    name: 'sign-out-online',
    setup: { signedIn: true },
    backend: signedInBackend(),
    async drive({ page, shellCalls, backendCalls }) {
      await page.waitForSelector('[data-slot="automation-card"]')
      await page.getByRole('button', { name: 'Abmelden' }).click()
      await page.waitForSelector('[data-slot="login-screen"]', { timeout: 10_000 })
      if (!backendCalls.includes('POST /auth/v1/logout')) fail(`the backend was not asked to sign out: ${backendCalls.join(', ')}`)
      const deleted = (await shellCalls()).filter((call) => call.cmd === 'secret_delete').map((call) => call.args.key)
      if (!deleted.includes('sb-127-auth-token')) fail(`the stored session was not deleted: ${JSON.stringify(deleted)}`)
    },
    variants: 'one',
  },
  {
    // The primitives as drawn by the built style sheet, against the theme tokens.
    name: 'primitives',
    setup: { signedIn: true, answers: { is_installed: { ok: true, value: true } }, held: ['run_automation'] },
    backend: signedInBackend({ list: [entitlement('invoice-export', 'Rechnungen exportieren')] }),
    variants: 'schemes',
    async drive({ page, variant, waitHeld }) {
      const token = tokens[variant.scheme]
      const colors = await page.evaluate(resolveColors, [
        ...Object.values(token),
        ...['danger', 'warning', 'success'].map((tone) => `color-mix(in oklab, ${token[tone]} 30%, transparent)`),
        'transparent',
      ])
      const names = Object.keys(token)
      const color = Object.fromEntries(names.map((name, index) => [name, colors[index]]))
      ;['danger', 'warning', 'success'].forEach((tone, index) => (color[`${tone}/30`] = colors[names.length + index]))
      color.transparent = colors.at(-1)

      const look = (locator, properties) =>
        locator.evaluate((element, names) => {
          const style = getComputedStyle(element)
          return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]))
        }, properties)
      const settled = (locator) =>
        locator.evaluate((element) =>
          Promise.all(
            element
              .getAnimations()
              .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
              .map((animation) => animation.finished.catch(() => undefined)),
          ),
        )
      const problems = []
      const expectLook = async (what, locator, expected) => {
        await settled(locator)
        const actual = await look(locator, Object.keys(expected))
        for (const [property, value] of Object.entries(expected))
          if (actual[property] !== value) problems.push(`${what}: ${property} is ${actual[property]}, expected ${value}`)
      }
      const base = { height: '40px', 'padding-left': '16px', 'padding-right': '16px', 'border-radius': '10px', 'font-size': '14px', 'column-gap': '8px', 'transition-timing-function': 'cubic-bezier(0.23, 1, 0.32, 1)' }

      // Body and heading.
      await page.waitForSelector('[data-slot="automation-card"]')
      await expectLook('body', page.locator('body'), { 'background-color': color.bg, color: color.fg, 'font-size': '15px', 'line-height': '23.25px', 'color-scheme': variant.scheme })
      await expectLook('heading', page.locator('h1'), { color: color['fg-strong'], 'font-size': '30px', 'font-weight': '500' })

      // Ghost (sidebar), at rest and under the pointer.
      const ghost = page.getByRole('button', { name: 'Abmelden' })
      await expectLook('ghost button', ghost, { ...base, 'padding-left': '12px', 'padding-right': '12px', color: color.fg, 'background-color': color.transparent, 'border-top-width': '0px' })
      await ghost.hover()
      await expectLook('ghost button under the pointer', ghost, { color: color['fg-strong'], 'background-color': color['surface-2'] })

      // Primary and secondary on the run page; disabled primary while running.
      await page.getByRole('button', { name: /Rechnungen exportieren/ }).click()
      const primary = page.locator('button[type="submit"]')
      await expectLook('primary button', primary, { ...base, height: '44px', 'padding-left': '24px', 'padding-right': '24px', color: color['accent-fg'], 'background-color': color.accent, 'font-weight': '500' })
      await primary.hover()
      await expectLook('primary button under the pointer', primary, { 'background-color': color['accent-hover'] })
      await primary.click()
      await waitHeld('run_automation')
      // The pointer still over it: a disabled button does not react to it.
      const box = await primary.boundingBox()
      await page.mouse.move(box.x + box.width / 2 + 1, box.y + box.height / 2)
      const running = primary
      await expectLook('disabled primary button', running, { color: color['fg-muted'], 'background-color': color['surface-2'], 'pointer-events': 'none' })
      await expectLook('spinner', running.locator('[data-slot="spinner"]'), { width: '16px', height: '16px', 'border-top-width': '2px', 'border-top-color': color.transparent, 'border-right-color': color['fg-muted'], 'animation-name': 'spin' })
      const secondary = page.getByRole('button', { name: 'Abbrechen' })
      await expectLook('secondary button', secondary, { ...base, height: '44px', color: color['fg-strong'], 'background-color': color.transparent, 'border-top-width': '1px', 'border-top-color': color['border-strong'] })
      await secondary.hover()
      await expectLook('secondary button under the pointer', secondary, { 'background-color': color['surface-2'] })
      await page.mouse.move(0, 0)
      await expectLook('progress fill', page.locator('[role="progressbar"] > div'), { 'background-color': color.accent })
      await expectLook('progress track', page.locator('[role="progressbar"]'), { 'background-color': color['surface-2'], height: '6px' })
      await expectLook('automation icon', page.locator('header svg'), { width: '24px', height: '24px', 'stroke-width': '1.75px' })

      if (problems.length) fail(...problems)
    },
  },
  {
    name: 'notices',
    // Each tone of `Notice` as the screens show it: danger (sign-in), success (code), warning (no company).
    setup: { signedIn: false },
    variants: 'schemes',
    backend: async ({ path }) => (path === '/auth/v1/token' ? { status: 400, body: { msg: 'no' } } : path === '/auth/v1/recover' ? { body: {} } : undefined),
    async drive({ page, variant }) {
      const token = tokens[variant.scheme]
      const expected = await page.evaluate(resolveColors, ['danger', 'success'].flatMap((tone) => [token[tone], token[`${tone}-bg`], `color-mix(in oklab, ${token[tone]} 30%, transparent)`]))
      const problems = []
      const check = async (tone, [text, background, border]) => {
        const actual = await page.$eval(`[data-slot="notice"][data-tone="${tone}"]`, (element) => {
          const style = getComputedStyle(element)
          return [style.color, style.backgroundColor, style.borderTopColor, style.borderTopWidth, style.borderRadius, style.paddingTop, style.paddingLeft, style.fontSize, style.userSelect]
        })
        const wanted = [text, background, border, '1px', '10px', '12px', '16px', '14px', 'text']
        if (JSON.stringify(actual) !== JSON.stringify(wanted)) problems.push(`${tone} notice: ${JSON.stringify(actual)}, expected ${JSON.stringify(wanted)}`)
      }
      await page.waitForSelector('[data-slot="login-screen"]')
      await page.fill('#email', 'anna.muster@example.ch')
      await page.fill('#password', 'x')
      await page.click('button[type="submit"]')
      await page.waitForSelector('[data-tone="danger"]')
      await check('danger', expected.slice(0, 3))
      await page.getByRole('button', { name: 'Einladung oder Code einlösen' }).click()
      await page.getByRole('button', { name: 'Neuen Code anfordern' }).click()
      await page.waitForSelector('[data-tone="success"]')
      await check('success', expected.slice(3, 6))
      if (problems.length) fail(...problems)
    },
  },
  {
    name: 'warning-notice',
    setup: { signedIn: true },
    variants: 'schemes',
    backend: signedInBackend({ profile: [] }),
    async drive({ page, variant }) {
      const token = tokens[variant.scheme]
      const expected = await page.evaluate(resolveColors, [token.warning, token['warning-bg'], `color-mix(in oklab, ${token.warning} 30%, transparent)`])
      await page.waitForSelector('[data-tone="warning"]')
      const actual = await page.$eval('[data-tone="warning"]', (element) => {
        const style = getComputedStyle(element)
        return [style.color, style.backgroundColor, style.borderTopColor, style.borderTopWidth, style.borderRadius]
      })
      expectEqual(actual, [...expected, '1px', '10px'], 'warning notice')
    },
  },
  {
    name: 'fonts',
    variants: 'one',
    async drive({ page, requests }) {
      await page.waitForSelector('h1')
      const loaded = await page.evaluate(async () => {
        await document.fonts.ready
        await Promise.all([400, 500].map((weight) => document.fonts.load(`${weight} 15px Poppins`)))
        return [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.weight}`)
      })
      if (!loaded.includes('Poppins 400') || !loaded.includes('Poppins 500')) fail(`Poppins not loaded: ${loaded.join(', ')}`)
      if (!requests.some((url) => /\/assets\/poppins-latin-400-normal-[\w-]+\.woff2$/.test(url))) fail('the WOFF2 file of Poppins 400 was not fetched')
    },
  },
  {
    name: 'spinner-motion',
    variants: 'one',
    motion: 'no-preference',
    setup: { held: ['secret_get'] },
    async drive({ page }) {
      await page.waitForSelector('[data-slot="spinner"]')
      const moving = await page.$eval('[data-slot="spinner"]', (spinner) => {
        const style = getComputedStyle(spinner)
        return [style.animationDuration, style.animationTimingFunction, style.width]
      })
      expectEqual(moving, ['1s', 'linear', '24px'], 'spinner')
      await page.emulateMedia({ reducedMotion: 'reduce' })
      const still = await page.$eval('[data-slot="spinner"]', (spinner) => [getComputedStyle(spinner).animationDuration, getComputedStyle(spinner).animationIterationCount])
      expectEqual(still, ['1e-05s', '1'], 'spinner with reduced motion')
      const angles = await page.evaluate(async () => {
        const spinner = document.querySelector('[data-slot="spinner"]')
        const seen = new Set()
        for (let frame = 0; frame < 6; frame++) {
          await new Promise((resolve) => requestAnimationFrame(resolve))
          seen.add(getComputedStyle(spinner).transform)
        }
        return [...seen]
      })
      expectEqual(angles, ['none'], 'spinner angles over six frames with reduced motion')
    },
  },
  {
    name: 'inline-script',
    variants: 'one',
    path: PROBE_PATH,
    async drive({ page }) {
      await page.waitForSelector('h1')
      expectEqual(await page.evaluate(() => document.documentElement.dataset.inline ?? null), null, 'inline script effect')
      const violations = await page.evaluate(() => window.__violations)
      if (!violations.some((directive) => directive.startsWith('script-src'))) fail(`no script-src violation was reported: ${JSON.stringify(violations)}`)
    },
  },
]
