// The real supabase-js client (the interface's own dependency, from ui/node_modules) against the
// running local instance, set up as the interface sets up backendClient: sign-in, profile read,
// my_entitlements, a signed download address and the download, a runs insert, sign-out.
import { spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { chmodSync, mkdtempSync, rmSync } from 'node:fs'
import { createServer } from 'node:net'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, test } from 'node:test'
import assert from 'node:assert/strict'

const source = process.env.LARKSPIRE_SOURCE_DIR
const binary = process.env.LARKSPIRE_BACKEND
assert.ok(source && binary, 'LARKSPIRE_SOURCE_DIR and LARKSPIRE_BACKEND must be set (ctest sets them)')
const require = createRequire(join(source, 'ui', 'package.json'))
const { createClient } = require('@supabase/supabase-js')

const publishableKey = 'sb_publishable_development_key'
const demo = { email: 'demo@larkspire.test', password: 'Larkspire-Demo-1' }
// As the interface: profile columns and download address validity.
const PROFILE_COLUMNS = 'id, org_id, full_name, role, organizations(name)'
const DOWNLOAD_ADDRESS_SECONDS = 120

let scratch
let script
let baseUrl

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.once('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

async function waitForHealth(url, child) {
  // The first start migrates and seeds; on a busy machine that can take minutes.
  const deadline = Date.now() + 300_000
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`local-backend.sh ended with ${child.exitCode}`)
    try {
      if ((await fetch(`${url}/auth/v1/health`)).status === 200) return
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100))
  }
  throw new Error('the local backend did not answer within 300 s')
}

function memoryStorage() {
  const items = new Map()
  return {
    getItem: async (key) => items.get(key) ?? null,
    setItem: async (key, value) => void items.set(key, value),
    removeItem: async (key) => void items.delete(key),
  }
}

function client() {
  return createClient(baseUrl, publishableKey, {
    auth: { storage: memoryStorage(), persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
  })
}

before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'larkspire-supabase-js-'))
  chmodSync(scratch, 0o711) // the cluster's owner (postgres, under root) must pass through
  const port = await freePort()
  baseUrl = `http://127.0.0.1:${port}`
  script = spawn(
    'bash',
    [join(source, 'scripts', 'local-backend.sh'), '--data', join(scratch, 'data'), '--port', String(port), '--backend', binary],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  )
  await waitForHealth(baseUrl, script)
})

after(async () => {
  if (script && script.exitCode === null) {
    const ended = new Promise((resolve) => script.once('exit', resolve))
    script.kill('SIGTERM')
    await ended
  }
  if (scratch) rmSync(scratch, { recursive: true, force: true })
})

test('a wrong password is refused with status 400', async () => {
  const { data, error } = await client().auth.signInWithPassword({ email: demo.email, password: 'falsch-falsch' })
  assert.equal(data.session, null)
  assert.equal(error?.status, 400)
  assert.equal(error?.code, 'invalid_credentials')
})

test('the interface’s operations work end to end with the real client', async () => {
  const backend = client()
  const events = []
  backend.auth.onAuthStateChange((event, session) => events.push([event, session?.user.id]))

  const signIn = await backend.auth.signInWithPassword(demo)
  assert.equal(signIn.error, null)
  const userId = signIn.data.session.user.id
  assert.equal(signIn.data.session.user.email, demo.email)
  assert.deepEqual(events.at(-1), ['SIGNED_IN', userId])

  const profile = await backend.from('profiles').select(PROFILE_COLUMNS).eq('id', userId).limit(1).maybeSingle()
  assert.equal(profile.error, null)
  assert.deepEqual(profile.data, {
    id: userId,
    org_id: '0d3e0000-0000-4000-8000-000000000001',
    full_name: 'Dana Demo',
    role: 'member',
    organizations: { name: 'Beispiel AG' },
  })

  const entitlements = await backend.rpc('my_entitlements')
  assert.equal(entitlements.error, null)
  assert.equal(entitlements.data.length, 7)
  const runnable = entitlements.data.find((row) => row.slug === 'demo-bericht')
  assert.equal(runnable.usable, true)
  assert.ok(runnable.manifest.inputs.length > 0)

  const address = await backend.storage.from('packages').createSignedUrl(runnable.package_path, DOWNLOAD_ADDRESS_SECONDS)
  assert.equal(address.error, null)
  assert.ok(address.data.signedUrl.startsWith(`${baseUrl}/storage/v1/object/sign/packages/`))
  const download = await fetch(address.data.signedUrl)
  assert.equal(download.status, 200)
  const bytes = Buffer.from(await download.arrayBuffer())
  assert.equal(Number(download.headers.get('content-length')), bytes.length)
  assert.equal(createHash('sha256').update(bytes).digest('hex'), runnable.sha256)

  const refused = await backend.storage.from('packages').createSignedUrl('pausiert/1.0.0.zip', DOWNLOAD_ADDRESS_SECONDS)
  assert.notEqual(refused.error, null)

  const run = {
    org_id: profile.data.org_id,
    user_id: userId,
    automation_id: runnable.automation_id,
    version: runnable.version,
    trigger: 'manual',
    status: 'success',
    duration_ms: 1200,
    error_type: null,
  }
  const inserted = await backend.from('runs').insert(run)
  assert.equal(inserted.error, null)
  assert.equal(inserted.status, 201)
  const foreign = await backend.from('runs').insert({ ...run, user_id: '0d3e0000-0000-4000-8000-0000000000a2' })
  assert.equal(foreign.status, 403)

  const signOut = await backend.auth.signOut()
  assert.equal(signOut.error, null)
  assert.deepEqual(events.at(-1), ['SIGNED_OUT', undefined])
  assert.equal((await backend.auth.getSession()).data.session, null)
})

test('a code request, a second one too soon, and a wrong code answer the statuses the interface reads', async () => {
  const backend = client()
  const first = await backend.auth.resetPasswordForEmail(demo.email)
  assert.equal(first.error, null)
  const second = await backend.auth.resetPasswordForEmail(demo.email)
  assert.equal(second.error?.status, 429)
  const wrong = await backend.auth.verifyOtp({ email: demo.email, token: '000000', type: 'invite' })
  assert.ok(wrong.error && wrong.error.status < 500)
})

test('a weak new password is refused as the client library knows it', async () => {
  const backend = client()
  assert.equal((await backend.auth.signInWithPassword(demo)).error, null)
  const weak = await backend.auth.updateUser({ password: 'kurz' })
  assert.equal(weak.error?.name, 'AuthWeakPasswordError')
  assert.equal(weak.error?.code, 'weak_password')
  const same = await backend.auth.updateUser({ password: demo.password })
  assert.equal(same.error?.code, 'same_password')
  const refreshed = await backend.auth.refreshSession()
  assert.equal(refreshed.error, null)
  assert.equal(refreshed.data.session.user.email, demo.email)
})
