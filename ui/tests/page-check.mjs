// Loads the built page in Debian's Chromium, served from 127.0.0.1 with the production content
// security policy and a stand-in for the native shell, and walks every screen in every state at
// the window's usual (1120×760) and minimum (880×600) size, in the dark and the light scheme.
// At each state it checks what a person would notice (content out of reach above a scroll
// origin, text cut off sideways, a missing focus outline on Tab, text below 4.5:1 contrast) and
// keeps a screenshot under test-results/. Beside that: the primitives' computed looks against the
// theme tokens, fonts, the policy, reduced motion.
import { mkdir, rm } from 'node:fs/promises'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { fakeShell } from './page-check/fake-shell.mjs'
import { focusedOutline, inspectScreen } from './page-check/inspect.mjs'
import { launchChromium, serve } from './page-check/serve.mjs'
import { BACKEND, PROBE_PATH, scenes } from './page-check/scenes.mjs'
import { resolveColors, tokens } from './page-check/theme.mjs'

const root = fileURLToPath(new URL('..', import.meta.url))
const dist = join(root, 'dist')
const results = join(root, 'test-results')

const SIZES = [
  { width: 1120, height: 760 },
  { width: 880, height: 600 },
]
const SCHEMES = ['dark', 'light']
const WORKERS = 6

function variantsOf(scene) {
  const all = SIZES.flatMap((size) => SCHEMES.map((scheme) => ({ ...size, scheme })))
  if (scene.variants === 'schemes') return all.filter((variant) => variant.width === SIZES[0].width)
  if (scene.variants === 'one') return all.slice(0, 1)
  return all
}

// Tab through the screen from its start and check each stop's focus outline: 2px solid in the
// focus colour, 2px away, not hidden by a clipping box.
async function checkTabWalk(page, focusColor) {
  const problems = []
  await page.evaluate(() => {
    document.activeElement?.blur?.()
    for (const seen of document.querySelectorAll('[data-tab-seen]')) delete seen.dataset.tabSeen
  })
  const names = []
  for (let step = 0; step < 80; step++) {
    await page.keyboard.press('Tab')
    const focused = await page.evaluate(focusedOutline)
    if (!focused) {
      if (names.length) break
      continue
    }
    if (focused.seen !== String(names.length + 1)) break
    names.push(focused.name)
    const [style, width, offset, color] = focused.style
    if (!focused.focusVisible) problems.push(`${focused.name} reached by Tab does not match :focus-visible`)
    if (focused.disabled) problems.push(`${focused.name} is disabled but reached by Tab`)
    // A scrolling region draws its outline inside: outside it would lie beyond the window.
    const away = focused.scroller ? '-2px' : '2px'
    if (style !== 'solid' || width !== '2px' || offset !== away || color !== focusColor)
      problems.push(`${focused.name} shows the outline ${focused.style.join(' ')}, not 2px solid ${focusColor} ${away} away`)
    if (focused.clippedBy) problems.push(`${focused.name}: its focus outline is cut off by ${focused.clippedBy}`)
  }
  return { problems, stops: names }
}

// Fonts loaded and every finite transition or animation over, so the styles read are the final ones.
async function settle() {
  await document.fonts.ready
  const finite = document.getAnimations().filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
  await Promise.all(finite.map((animation) => animation.finished.catch(() => undefined)))
}

// One page per worker, reused from scene to scene: making a page costs seconds, a navigation not.
async function workerPage(browser) {
  const context = await browser.newContext()
  await context.addInitScript(fakeShell)
  return context.newPage()
}

async function runScene(page, origin, scene, variant, sceneIndex) {
  const label = `${scene.name} ${variant.width}x${variant.height} ${variant.scheme}`
  await page.setViewportSize({ width: variant.width, height: variant.height })
  await page.emulateMedia({ colorScheme: variant.scheme, reducedMotion: scene.motion ?? 'no-preference' })
  await page.unrouteAll({ behavior: 'ignoreErrors' })
  const requests = []
  const errors = []
  const onRequest = (request) => requests.push(request.url())
  const onError = (error) => errors.push(error.message)
  page.on('request', onRequest)
  page.on('pageerror', onError)
  const backendCalls = []
  const backend = scene.makeBackend?.() ?? scene.backend ?? (() => undefined)
  await page.route(`${BACKEND}/**`, async (route) => {
    const request = route.request()
    const url = new URL(request.url())
    backendCalls.push(`${request.method()} ${url.pathname}`)
    const answer = await backend({ path: url.pathname, method: request.method(), url })
    if (answer === 'abort') return route.abort('connectionrefused')
    if (answer === 'hold') return new Promise(() => {})
    const { status = 200, body = {} } = answer ?? {}
    return route.fulfill({
      status,
      contentType: 'application/json',
      headers: { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' },
      body: status === 204 ? '' : JSON.stringify(body),
    }).catch(() => undefined)
  })
  const problems = []
  let focusColor
  const shots = []
  const ctx = {
    page,
    variant,
    requests,
    backendCalls,
    /** Checks the screen as it stands and keeps its screenshot. */
    async snap(state, { tab = true } = {}) {
      const file = `${scene.name}-${state}-${variant.width}x${variant.height}-${variant.scheme}.png`
      await page.evaluate(settle)
      await page.screenshot({ path: join(results, file) })
      shots.push(file)
      for (const problem of await page.evaluate(inspectScreen)) problems.push(`${state}: ${problem}`)
      if (tab) {
        focusColor ??= (await page.evaluate(resolveColors, [tokens[variant.scheme].focus]))[0]
        const walk = await checkTabWalk(page, focusColor)
        for (const problem of walk.problems) problems.push(`${state}: ${problem}`)
        if (walk.stops.length === 0) problems.push(`${state}: Tab reaches nothing`)
      }
    },
    settle: (cmd, reply) => page.evaluate(([name, answer]) => window.__settle(name, answer), [cmd, reply]),
    feed: (cmd, messages) => page.evaluate(([name, list]) => window.__feed(name, list), [cmd, messages]),
    waitHeld: (cmd) => page.waitForFunction((name) => window.__isHeld(name), cmd),
    shellCalls: () => page.evaluate(() => window.__shellCalls.map((call) => ({ cmd: call.cmd, args: call.args }))),
  }
  const address = new URL(scene.path ?? '/', origin)
  address.searchParams.set('setup', JSON.stringify(scene.setup ?? {}))
  address.searchParams.set('run', `${sceneIndex}-${label}`)
  try {
    await page.goto(address.href)
    let timer
    await Promise.race([
      scene.drive(ctx),
      new Promise((_, reject) => (timer = setTimeout(() => reject(new Error('the scene did not finish within 90 s')), 90_000))),
    ]).finally(() => clearTimeout(timer))
    if (errors.length) problems.push(`page errors: ${errors.join('; ')}`)
    const violations = await page.evaluate(() => window.__violations ?? [])
    if (scene.path !== PROBE_PATH && violations.length) problems.push(`policy violations: ${violations.join(', ')}`)
  } catch (error) {
    // A scene's own failure lists all it found; Playwright's messages carry a call log after the first line.
    problems.push(...(error.problems ?? [error.message.split('\n')[0]]))
    await page.screenshot({ path: join(results, `${scene.name}-failed-${variant.width}x${variant.height}-${variant.scheme}.png`) }).catch(() => {})
  } finally {
    page.off('request', onRequest)
    page.off('pageerror', onError)
    // Leaves the page so that nothing of this scene keeps running into the next one.
    await page.goto('about:blank').catch(() => undefined)
  }
  return { label, problems }
}

// Runs the jobs on `width` worker pages, each taking the next job when it is free.
async function pool(browser, jobs, width, report) {
  let next = 0
  await Promise.all(
    Array.from({ length: width }, async () => {
      const page = await workerPage(browser)
      while (next < jobs.length) report(await jobs[next++](page))
    }),
  )
}

const started = Date.now()
await rm(results, { recursive: true, force: true })
await mkdir(results, { recursive: true })
const { server, origin } = await serve(dist)
const browser = await launchChromium()

let failed = 0
try {
  const only = process.env.PAGE_CHECK_ONLY
  const jobs = scenes
    .filter((scene) => !only || scene.name.includes(only))
    .flatMap((scene, index) => variantsOf(scene).map((variant) => (page) => runScene(page, origin, scene, variant, index)))
  await pool(browser, jobs, WORKERS, ({ label, problems }) => {
    if (problems.length === 0) {
      console.log(`ok   ${label}`)
      return
    }
    failed += 1
    console.log(`FAIL ${label}`)
    for (const problem of problems) console.log(`     ${problem}`)
  })
  console.log(`page-check: ${jobs.length - failed} passed, ${failed} failed in ${Math.round((Date.now() - started) / 1000)} s; screenshots in test-results/`)
} finally {
  await browser.close()
  server.close()
}
process.exitCode = failed ? 1 : 0
