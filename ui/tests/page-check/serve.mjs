// The built page served as the shell serves it, and Debian's Chromium to load it: shared by the
// page check and the interface benchmark.
import { createServer } from 'node:http'
import { readFile } from 'node:fs/promises'
import { extname, join, normalize } from 'node:path'
import { chromium } from 'playwright-core'
import { BACKEND, PROBE_PATH } from './scenes.mjs'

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
const INLINE_SCRIPT = "<script>document.documentElement.dataset.inline = 'ran'</script>"

/** Serves the built page from `dist` on 127.0.0.1 under the production content security policy. */
export async function serve(dist) {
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

export function launchChromium() {
  return chromium.launch({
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
}
