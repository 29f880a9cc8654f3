// How long one run event takes on the run page as its list of result files grows: the built page
// in Debian's Chromium with the page check's stand-in shell, one run held open and fed.
//
//   node bench/result-list.mjs [dist folder] [row counts...]     (after npm run build)
//
// For each row count it adds result-file events up to that count, then sends 50 progress events
// and 50 further result-file events one at a time, each after the page has gone idle, and times
// each from the moment the message reaches the page until the change is in the document and laid
// out (React's render and commit, style and layout forced by reading a size). Prints the median
// and the slowest, and the JavaScript heap after a collection.
import { join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { fakeShell } from '../tests/page-check/fake-shell.mjs'
import { launchChromium, serve } from '../tests/page-check/serve.mjs'
import { BACKEND } from '../tests/page-check/scenes.mjs'

const root = fileURLToPath(new URL('..', import.meta.url))
const dist = resolve(process.argv[2] ?? join(root, 'dist'))
const counts = process.argv.slice(3).map(Number)
if (counts.length === 0) counts.push(1000, 5000, 20000)
const EVENTS = 50

const entitlement = {
  grant_id: 'grant-1', slug: 'invoice-export', automation_id: 'automation-1', name: 'Rechnungen exportieren',
  description: 'Exportiert die Belege des Monats.', icon: 'table', version: '1.0.0',
  manifest: { entry: 'main.py', platforms: ['windows'], min_app_version: '0.1.0', inputs: [] },
  package_path: 'invoice-export/1.0.0.zip', sha256: 'ab'.repeat(32), signature: 'c2lnbmF0dXJl', config: {},
  usable: true, status: 'active', expires_at: null, server_now: '2026-03-01T12:00:00Z',
}
const profile = { id: 'user-1', org_id: 'org-1', full_name: 'Anna Muster', role: 'member', organizations: { name: 'Muster AG' } }

// In the page: sends events one by one and times each until its effect is laid out.
async function timeEvents([kind, count]) {
  const main = document.querySelector('main')
  const rows = () => document.querySelectorAll('[data-slot="result-list"] [role="listitem"]').length
  const times = []
  for (let index = 0; index < count; index++) {
    await new Promise((done) => setTimeout(done, 30))
    const before = rows()
    const text = `Schritt ${performance.now()}`
    const event = kind === 'progress'
      ? { event: 'progress', fraction: (index % 100) / 100, message: text }
      : { event: 'result_file', path: `C:\\Users\\anna\\Documents\\Larkspire\\ergebnis-${before}.xlsx`, label: `Ergebnis ${before}` }
    const applied = new Promise((done) => {
      const observer = new MutationObserver(() => {
        const caption = document.querySelector('[data-slot="progress-caption"]')?.textContent
        if (kind === 'progress' ? caption === text : rows() > before) {
          observer.disconnect()
          done()
        }
      })
      observer.observe(main, { subtree: true, childList: true, characterData: true })
    })
    const start = performance.now()
    window.__feed('run_automation', [event])
    await applied
    void main.getBoundingClientRect().height
    void document.body.offsetHeight
    times.push(performance.now() - start)
  }
  times.sort((a, b) => a - b)
  return { median: times[Math.floor(times.length / 2)], slowest: times.at(-1) }
}

async function addRows(page, target) {
  const have = await page.evaluate(() => document.querySelectorAll('[data-slot="result-list"] [role="listitem"]').length)
  for (let next = have; next < target; next += 500) {
    const batch = Array.from({ length: Math.min(500, target - next) }, (_, offset) => ({
      event: 'result_file',
      path: `C:\\Users\\anna\\Documents\\Larkspire\\ergebnis-${next + offset}.xlsx`,
      label: `Ergebnis ${next + offset}`,
    }))
    await page.evaluate((events) => window.__feed('run_automation', events), batch)
  }
  await page.waitForFunction((count) => document.querySelectorAll('[data-slot="result-list"] [role="listitem"]').length >= count, target, { timeout: 600_000 })
}

const { server, origin } = await serve(dist)
const browser = await launchChromium()
try {
  const context = await browser.newContext({ viewport: { width: 1120, height: 760 } })
  await context.addInitScript(fakeShell)
  const page = await context.newPage()
  await page.route(`${BACKEND}/**`, (route) => {
    const path = new URL(route.request().url()).pathname
    const body = path.endsWith('/rpc/my_entitlements') ? [entitlement] : path.endsWith('/profiles') ? [profile] : {}
    return route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' }, body: JSON.stringify(body) })
  })
  const setup = { signedIn: true, answers: { is_installed: { ok: true, value: true } }, held: ['run_automation'] }
  await page.goto(`${origin}/?setup=${encodeURIComponent(JSON.stringify(setup))}`)
  await page.getByRole('button', { name: /Rechnungen exportieren/ }).click()
  await page.getByRole('button', { name: 'Ausführen' }).click()
  await page.waitForFunction(() => window.__isHeld('run_automation'))
  await page.waitForSelector('[role="progressbar"]')
  const cdp = await context.newCDPSession(page)
  console.log(`dist: ${dist}`)
  console.log('rows    progress event (median / slowest)    result-file event (median / slowest)    JS heap')
  for (const count of counts) {
    await addRows(page, count)
    const progress = await page.evaluate(timeEvents, ['progress', EVENTS])
    const file = await page.evaluate(timeEvents, ['result_file', EVENTS])
    await cdp.send('HeapProfiler.collectGarbage')
    const { usedSize } = await cdp.send('Runtime.getHeapUsage')
    const ms = ({ median, slowest }) => `${median.toFixed(1)} / ${slowest.toFixed(1)} ms`
    console.log(`${String(count).padEnd(8)}${ms(progress).padEnd(37)}${ms(file).padEnd(40)}${(usedSize / 2 ** 20).toFixed(1)} MiB`)
  }
} finally {
  await browser.close()
  server.close()
}
