// Loads the built page in headless Chromium, served from 127.0.0.1 with the production content
// security policy and a stand-in for the native shell's document-start script, and checks what
// only a real browser can: the page renders, the theme follows the colour scheme, fonts load from
// files, inline scripts are refused. Screenshots go to test-results/.
import { createServer } from 'node:http'
import { mkdir, readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

const root = fileURLToPath(new URL('..', import.meta.url))
const dist = join(root, 'dist')
const results = join(root, 'test-results')

// The build's development default; the checks answer it with page.route.
const BACKEND = 'http://127.0.0.1:54321'

const POLICY = [
  "default-src 'self'",
  `connect-src 'self' ipc: http://ipc.localhost ${BACKEND}`,
  "img-src 'self' data:",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "script-src 'self'",
].join('; ')

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
}

// The host page with an inline script added: it must not run under the policy.
const PROBE_PATH = '/inline-probe.html'
const INLINE_SCRIPT = "<script>document.documentElement.dataset.inline = 'ran'</script>"

async function serve() {
  const hostPage = await readFile(join(dist, 'index.html'), 'utf8')
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname)
    let body
    let type
    if (path === '/' || path === '/index.html') {
      ;[body, type] = [hostPage, TYPES['.html']]
    } else if (path === PROBE_PATH) {
      ;[body, type] = [hostPage.replace('</body>', `${INLINE_SCRIPT}</body>`), TYPES['.html']]
    } else {
      const file = normalize(join(dist, path))
      if (!file.startsWith(join(dist, 'assets'))) {
        response.writeHead(404).end()
        return
      }
      try {
        ;[body, type] = [await readFile(file), TYPES[extname(file)] ?? 'application/octet-stream']
      } catch {
        response.writeHead(404).end()
        return
      }
    }
    const headers = { 'content-type': type }
    if (type === TYPES['.html']) headers['content-security-policy'] = POLICY
    response.writeHead(200, headers).end(body)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

// What the native shell places in the page before any script: a launch key and a transport.
// Every command answers null (no stored session, no update); with `?hold-session` the session
// read never answers, so the gate keeps waiting.
function fakeShell() {
  const calls = []
  const search = new URLSearchParams(location.search)
  const holdSession = search.has('hold-session')
  const offerUpdate = search.has('offer-update')
  const signedIn = search.has('signed-in')
  const session = {
    access_token: 'access',
    refresh_token: 'refresh',
    token_type: 'bearer',
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 3600,
    user: { id: 'user-1', email: 'anna@example.ch', aud: 'authenticated', role: 'authenticated', app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' },
  }
  Object.defineProperty(window, '__LARKSPIRE_SHELL__', {
    value: Object.freeze({
      key: 'page-check-key',
      postMessage: (text) => {
        const call = JSON.parse(text)
        calls.push(call)
        if (holdSession && call.cmd === 'secret_get') return new Promise(() => {})
        if (signedIn && call.cmd === 'secret_get' && call.args.key === 'sb-127-auth-token')
          return Promise.resolve({ ok: true, value: JSON.stringify(session) })
        if (call.cmd === 'app_info') return Promise.resolve({ ok: true, value: { version: '0.1.2', os: 'windows' } })
        if (offerUpdate && call.cmd === 'updater.check') return Promise.resolve({ ok: true, value: { rid: 1, version: '0.2.0' } })
        return Promise.resolve({ ok: true, value: null })
      },
    }),
  })
  window.__shellCalls = calls
  window.__violations = []
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(event.violatedDirective)
  })
}

const checks = []
function check(name, fn) {
  checks.push({ name, fn })
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected))
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`)
}

async function styleOf(page, selector, properties) {
  return page.$eval(
    selector,
    (element, names) => {
      const style = getComputedStyle(element)
      return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]))
    },
    properties,
  )
}

check('the page renders the sign-in screen from the one script', async ({ page, origin, requests }) => {
  await page.goto(`${origin}/`)
  await page.waitForSelector('[data-slot="login-screen"]')
  expectEqual(await page.textContent('h1'), 'Larkspire', 'heading')
  const fields = await page.$$eval('input', (inputs) => inputs.map((input) => [input.id, input.type, input.autocomplete]))
  expectEqual(fields, [['email', 'email', 'username'], ['password', 'password', 'current-password']], 'sign-in fields')
  expectEqual(await page.evaluate(() => document.activeElement?.id), 'email', 'focused field')
  const buttons = await page.$$eval('button', (all) => all.map((button) => button.textContent))
  expectEqual(buttons, ['Anmelden', 'Einladung oder Code einlösen'], 'sign-in buttons')
  const commands = await page.evaluate(() => window.__shellCalls.map((call) => call.cmd))
  if (!commands.includes('secret_get')) throw new Error(`the session was not read from the secrets store: ${commands}`)
  const stored = await page.evaluate(() => [localStorage.length, sessionStorage.length])
  expectEqual(stored, [0, 0], 'web storage entries')
  await page.screenshot({ path: join(results, 'sign-in.png') })
  const logo = await page.getAttribute('img', 'src')
  if (!logo?.startsWith('data:image/png;base64,')) throw new Error(`logo is not inlined: ${logo?.slice(0, 40)}`)
  const foreign = requests.filter((url) => !url.startsWith(origin) && !url.startsWith('data:'))
  expectEqual(foreign, [], 'requests outside the page origin')
  expectEqual(await page.evaluate(() => window.__violations), [], 'policy violations of the built page')
})

check('an offered update shows its strip above the sign-in screen', async ({ page, origin }) => {
  await page.goto(`${origin}/?offer-update`)
  await page.waitForSelector('[data-slot="update-banner"]')
  await page.waitForSelector('[data-slot="login-screen"]')
  const text = await page.textContent('[data-slot="update-banner"]')
  expectEqual(text, 'Version 0.2.0 von Larkspire ist verfügbar.Jetzt aktualisieren', 'banner text')
  await page.screenshot({ path: join(results, 'update-banner.png') })
})

check('a stored session shows the shell with the granted automations', async ({ page, origin }) => {
  const manifest = { entry: 'main.py', platforms: ['windows'], min_app_version: '0.1.0', inputs: [] }
  const entitlement = (grant, name, more = {}) => ({
    grant_id: grant, slug: grant, automation_id: grant, name, description: 'Exportiert die Belege des Monats als Tabelle.',
    icon: 'table', version: '1.0.0', manifest, package_path: `${grant}.zip`, sha256: 'ab', signature: 'cd', config: {},
    usable: true, status: 'active', expires_at: null, server_now: '2026-03-01T12:00:00Z', ...more,
  })
  await page.route(`${BACKEND}/**`, (route) => {
    const path = new URL(route.request().url()).pathname
    const body = path.endsWith('/rpc/my_entitlements')
      ? [entitlement('invoice-export', 'Rechnungen exportieren'), entitlement('mail-sort', 'Post sortieren', { icon: 'mail', usable: false, status: 'paused' })]
      : path.endsWith('/profiles')
        ? [{ id: 'user-1', org_id: 'org-1', full_name: 'Anna Muster', role: 'member', organizations: { name: 'Muster AG' } }]
        : {}
    return route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*' }, body: JSON.stringify(body) })
  })
  await page.goto(`${origin}/?signed-in`)
  await page.waitForSelector('[data-slot="automation-card"]')
  const cards = await page.$$eval('[data-slot="automation-card"] h2', (headings) => headings.map((heading) => heading.textContent))
  expectEqual(cards, ['Rechnungen exportieren', 'Post sortieren'], 'cards')
  expectEqual(await page.textContent('[data-slot="profile-name"]'), 'Anna Muster', 'sidebar name')
  await page.screenshot({ path: join(results, 'automation-list.png') })
  await page.click('text=Post sortieren')
  await page.waitForSelector('text=Alle Automationen')
  await page.screenshot({ path: join(results, 'automation-page.png') })
})

check('the fonts load from their files', async ({ page, origin, requests }) => {
  await page.goto(`${origin}/`)
  await page.waitForSelector('h1')
  const loaded = await page.evaluate(async () => {
    await document.fonts.ready
    await Promise.all([400, 500].map((weight) => document.fonts.load(`${weight} 15px Poppins`)))
    return [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.weight}`)
  })
  if (!loaded.includes('Poppins 400') || !loaded.includes('Poppins 500'))
    throw new Error(`Poppins not loaded: ${loaded.join(', ')}`)
  if (!requests.some((url) => /\/assets\/poppins-latin-400-normal-[\w-]+\.woff2$/.test(url)))
    throw new Error('the WOFF2 file of Poppins 400 was not fetched')
})

for (const [scheme, expected] of [
  ['dark', { background: 'rgb(19, 19, 19)', text: 'rgb(221, 221, 221)', heading: 'rgb(255, 255, 255)', scheme: 'dark' }],
  ['light', { background: 'rgb(249, 249, 249)', text: 'rgb(61, 61, 61)', heading: 'rgb(0, 0, 0)', scheme: 'light' }],
]) {
  check(`a system set to ${scheme} shows the ${expected.scheme} tokens`, async ({ page, origin }) => {
    await page.emulateMedia({ colorScheme: scheme })
    await page.goto(`${origin}/`)
    await page.waitForSelector('h1')
    const body = await styleOf(page, 'body', ['background-color', 'color', 'color-scheme', 'font-size', 'line-height', 'user-select', 'cursor'])
    expectEqual(
      [body['background-color'], body.color, body['color-scheme']],
      [expected.background, expected.text, expected.scheme],
      'body colours',
    )
    expectEqual([body['font-size'], body['line-height'], body['user-select'], body.cursor], ['15px', '23.25px', 'none', 'default'], 'body text')
    expectEqual((await styleOf(page, 'h1', ['color']))['color'], expected.heading, 'heading colour')
    await page.screenshot({ path: join(results, `sign-in-${scheme}.png`) })
  })
}

check('the spinner turns, and stands still with reduced motion', async ({ page, origin }) => {
  await page.goto(`${origin}/?hold-session`)
  await page.waitForSelector('[data-slot="spinner"]')
  const moving = await styleOf(page, '[data-slot="spinner"]', ['animation-duration', 'animation-timing-function', 'width'])
  expectEqual([moving['animation-duration'], moving['animation-timing-function'], moving.width], ['1s', 'linear', '24px'], 'spinner')
  await page.emulateMedia({ reducedMotion: 'reduce' })
  const still = await styleOf(page, '[data-slot="spinner"]', ['animation-duration', 'animation-iteration-count'])
  expectEqual([still['animation-duration'], still['animation-iteration-count']], ['1e-05s', '1'], 'spinner with reduced motion')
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
})

check('an inline script does not run under the policy', async ({ page, origin }) => {
  await page.goto(`${origin}${PROBE_PATH}`)
  await page.waitForSelector('h1')
  expectEqual(await page.evaluate(() => document.documentElement.dataset.inline ?? null), null, 'inline script effect')
  const violations = await page.evaluate(() => window.__violations)
  if (!violations.some((directive) => directive.startsWith('script-src')))
    throw new Error(`no script-src violation was reported: ${JSON.stringify(violations)}`)
})

const { server, origin } = await serve()
await mkdir(results, { recursive: true })
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: [
    '--no-sandbox',
    '--disable-gpu',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-quic',
  ],
})

let failed = 0
try {
  for (const { name, fn } of checks) {
    const context = await browser.newContext({ viewport: { width: 1120, height: 760 } })
    await context.addInitScript(fakeShell)
    const page = await context.newPage()
    const requests = []
    const errors = []
    page.on('request', (request) => requests.push(request.url()))
    page.on('pageerror', (error) => errors.push(error.message))
    try {
      await fn({ page, origin, requests })
      if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`)
      console.log(`ok   ${name}`)
    } catch (error) {
      failed += 1
      console.log(`FAIL ${name}\n     ${error.message}`)
    } finally {
      await context.close()
    }
  }
} finally {
  await browser.close()
  server.close()
}

console.log(`page-check: ${checks.length - failed} passed, ${failed} failed`)
process.exitCode = failed ? 1 : 0
