// Load for the local instance: N concurrent password sign-ins, then M signed downloads of one
// package (a new signed address for each, K downloads in flight), every answer checked. Prints
// one JSON line of figures. Used by bench-instance.sh.
import { createHash } from 'node:crypto'

const [base, signIns, downloads, inFlight, packagePath, expectedSize, expectedSha256] = process.argv.slice(2)
const apikey = 'sb_publishable_development_key'
const headers = { apikey, 'content-type': 'application/json' }
const demo = { email: 'demo@larkspire.test', password: 'Larkspire-Demo-1' }

async function signIn() {
  const answer = await fetch(`${base}/auth/v1/token?grant_type=password`, { method: 'POST', headers, body: JSON.stringify(demo) })
  const body = await answer.json()
  if (answer.status !== 200 || !body.access_token) throw new Error(`sign-in answered ${answer.status}`)
  return body.access_token
}

async function download(token, index) {
  const signed = await fetch(`${base}/storage/v1/object/sign/packages/${packagePath}`, {
    method: 'POST',
    headers: { ...headers, authorization: `Bearer ${token}` },
    body: JSON.stringify({ expiresIn: 120 }),
  })
  if (signed.status !== 200) throw new Error(`signing answered ${signed.status}`)
  const { signedURL } = await signed.json()
  const answer = await fetch(`${base}/storage/v1${signedURL}`)
  if (answer.status !== 200) throw new Error(`download answered ${answer.status}`)
  if (answer.headers.get('content-length') !== expectedSize) throw new Error('wrong Content-Length')
  // Every 100th download is hashed; the others are counted, so the client holds nothing.
  const hash = index % 100 === 0 ? createHash('sha256') : null
  let size = 0
  for await (const chunk of answer.body) {
    size += chunk.length
    hash?.update(chunk)
  }
  if (String(size) !== expectedSize) throw new Error(`received ${size} bytes`)
  if (hash && hash.digest('hex') !== expectedSha256) throw new Error('wrong digest')
}

const figures = {}
let started = performance.now()
const results = await Promise.allSettled(Array.from({ length: Number(signIns) }, signIn))
figures.sign_ins = Number(signIns)
figures.sign_in_errors = results.filter((r) => r.status === 'rejected').length
figures.sign_in_seconds = (performance.now() - started) / 1000

const token = await signIn()
started = performance.now()
let next = 0
let errors = 0
const firstErrors = []
await Promise.all(
  Array.from({ length: Number(inFlight) }, async () => {
    while (next < Number(downloads)) {
      const index = next++
      try {
        await download(token, index)
      } catch (error) {
        errors += 1
        if (firstErrors.length < 3) firstErrors.push(String(error))
      }
    }
  }),
)
figures.downloads = Number(downloads)
figures.download_errors = errors
figures.download_seconds = (performance.now() - started) / 1000
figures.download_mib_per_second = (Number(downloads) * Number(expectedSize)) / 1048576 / figures.download_seconds
if (firstErrors.length) figures.first_errors = firstErrors
console.log(JSON.stringify(figures))
