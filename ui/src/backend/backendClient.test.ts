import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import type { SupportedStorage } from '@supabase/supabase-js'
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createBackend, createBackendClient } from './backendClient'

// A stand-in for the hosted backend on 127.0.0.1: it records each request and answers from
// `respond`, so the test sees what the client really sends.
type Recorded = { method: string; path: string; query: URLSearchParams; headers: IncomingMessage['headers']; body: string }

let server: Server
let baseUrl: string
let requests: Recorded[]
// `respond` answering null leaves the request without an answer.
let respond: (request: Recorded) => { status: number; body: unknown } | null

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = ''
    req.on('data', (chunk) => (body += chunk))
    req.on('end', () => {
      const url = new URL(req.url ?? '/', 'http://127.0.0.1')
      const recorded = { method: req.method ?? '', path: url.pathname, query: url.searchParams, headers: req.headers, body }
      requests.push(recorded)
      const answered = respond(recorded)
      if (answered === null) return
      const { status, body: answer } = answered
      res.writeHead(status, { 'content-type': 'application/json' })
      res.end(JSON.stringify(answer))
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
})

afterAll(() => new Promise<void>((resolve) => (server.close(() => resolve()), server.closeAllConnections())))

beforeEach(() => {
  // Each case makes its own client; the library warns about that, which is expected here.
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  requests = []
  respond = () => ({ status: 200, body: {} })
})

function memoryStorage() {
  const items = new Map<string, string>()
  const storage: SupportedStorage = {
    getItem: async (key) => items.get(key) ?? null,
    setItem: async (key, value) => void items.set(key, value),
    removeItem: async (key) => void items.delete(key),
  }
  return { storage, items }
}

function backendWith(storage = memoryStorage().storage, url = baseUrl) {
  return createBackend(createBackendClient(storage, { url, publishableKey: 'sb_publishable_test' }))
}

// An address where nothing listens: a port the system handed out and took back.
async function closedAddress() {
  const probe = createServer()
  await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve))
  const { port } = probe.address() as AddressInfo
  await new Promise<void>((resolve) => probe.close(() => resolve()))
  return `http://127.0.0.1:${port}`
}

const user = { id: 'user-1', email: 'anna@example.ch', aud: 'authenticated', role: 'authenticated', app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' }
const sessionAnswer = { access_token: 'access', refresh_token: 'refresh', token_type: 'bearer', expires_in: 3600, expires_at: Math.floor(Date.now() / 1000) + 3600, user }

describe('auth', () => {
  it('signs in by password, keeps the session in the given storage and reports it', async () => {
    respond = () => ({ status: 200, body: sessionAnswer })
    const { storage, items } = memoryStorage()
    const backend = backendWith(storage)
    const events: [string, string | undefined][] = []
    const subscription = backend.onAuthStateChange((event, session) => events.push([event, session?.user.id]))

    const { error } = await backend.signInWithPassword('anna@example.ch', ' pass word ')
    expect(error).toBeNull()
    const signIn = requests.find((r) => r.path === '/auth/v1/token')!
    expect(signIn.query.get('grant_type')).toBe('password')
    expect(JSON.parse(signIn.body)).toMatchObject({ email: 'anna@example.ch', password: ' pass word ' })
    expect(signIn.headers.apikey).toBe('sb_publishable_test')
    expect([...items.keys()]).toEqual(['sb-127-auth-token'])
    expect(events).toContainEqual(['SIGNED_IN', 'user-1'])
    expect((await backend.getSession()).data.session?.user.id).toBe('user-1')

    const signOut = await backend.signOut()
    expect(signOut.error).toBeNull()
    expect(items.has('sb-127-auth-token')).toBe(false)
    expect(events.at(-1)).toEqual(['SIGNED_OUT', undefined])
    subscription.unsubscribe()
  })

  it('answers a refused sign-in as an error carrying the HTTP status', async () => {
    respond = () => ({ status: 400, body: { code: 400, error_code: 'invalid_credentials', msg: 'Invalid login credentials' } })
    const { data, error } = await backendWith().signInWithPassword('anna@example.ch', 'wrong')
    expect(data.session).toBeNull()
    expect(error?.status).toBe(400)
  })

  it('asks for a new code and answers too many requests with status 429', async () => {
    respond = () => ({ status: 429, body: { code: 429, error_code: 'over_email_send_rate_limit', msg: 'slow down' } })
    const { error } = await backendWith().resetPasswordForEmail('anna@example.ch')
    expect(requests[0]?.path).toBe('/auth/v1/recover')
    expect(JSON.parse(requests[0]!.body)).toMatchObject({ email: 'anna@example.ch' })
    expect(error?.status).toBe(429)
  })

  it('verifies a one-time code of the given type', async () => {
    respond = () => ({ status: 200, body: sessionAnswer })
    const { error } = await backendWith().verifyOtp('anna@example.ch', '123456', 'recovery')
    expect(error).toBeNull()
    const verify = requests.find((r) => r.path === '/auth/v1/verify')!
    expect(JSON.parse(verify.body)).toMatchObject({ email: 'anna@example.ch', token: '123456', type: 'recovery' })
  })

  it('knows no session when the storage holds none, an empty value or no JSON', async () => {
    for (const stored of [null, '', 'not json']) {
      const { storage, items } = memoryStorage()
      if (stored !== null) items.set('sb-127-auth-token', stored)
      const { data } = await backendWith(storage).getSession()
      expect(data.session).toBeNull()
    }
  })

  it('needs a session to change the password', async () => {
    const { error } = await backendWith().updateUser('a-new-password')
    expect(error).not.toBeNull()
  })
})

describe('sign-out', () => {
  async function signedIn(session: typeof sessionAnswer, url: string) {
    const { storage, items } = memoryStorage()
    items.set('sb-127-auth-token', JSON.stringify(session))
    const backend = backendWith(storage, url)
    const events: [string, string | undefined][] = []
    const subscription = backend.onAuthStateChange((event, current) => events.push([event, current?.user.id]))
    await expect.poll(() => events.some(([event]) => event === 'INITIAL_SESSION')).toBe(true)
    return { backend, items, events, subscription }
  }

  it.each([
    ['the backend cannot be reached', sessionAnswer, 'closed'],
    ['the backend fails', sessionAnswer, 500],
    ['the backend is overloaded', sessionAnswer, 429],
    ['the backend confirms', sessionAnswer, 204],
  ] as const)('removes the stored session and announces none when %s', async (_what, session, answer) => {
    respond = () => ({ status: answer === 'closed' ? 200 : answer, body: answer === 204 ? null : { msg: 'no' } })
    const url = answer === 'closed' ? await closedAddress() : baseUrl
    const { backend, items, events, subscription } = await signedIn(session, url)

    await backend.signOut()
    expect(items.has('sb-127-auth-token')).toBe(false)
    expect(events.at(-1)).toEqual(['SIGNED_OUT', undefined])
    expect((await backend.getSession()).data.session).toBeNull()
    if (answer !== 'closed') {
      const logout = requests.find((r) => r.path === '/auth/v1/logout')!
      expect(logout.method).toBe('POST')
      expect(logout.headers.authorization).toBe('Bearer access')
    }
    subscription.unsubscribe()
  })

  it('ends a session that expired meanwhile at once, without waiting for its refresh', async () => {
    const { backend, items, events, subscription } = await signedIn(sessionAnswer, baseUrl)
    items.set('sb-127-auth-token', JSON.stringify({ ...sessionAnswer, expires_at: Math.floor(Date.now() / 1000) - 60 }))
    // A refresh never answers, as on a line that has gone; the backend refuses the old token.
    respond = (request) => (request.path === '/auth/v1/token' ? null : { status: 401, body: { msg: 'expired' } })
    await backend.signOut()
    expect(items.has('sb-127-auth-token')).toBe(false)
    expect(events.at(-1)).toEqual(['SIGNED_OUT', undefined])
    expect(requests.find((r) => r.path === '/auth/v1/logout')?.headers.authorization).toBe('Bearer access')
    subscription.unsubscribe()
  })
})

describe('data', () => {
  it('reads at most one profile row with its organisation', async () => {
    respond = () => ({ status: 200, body: [{ id: 'user-1', org_id: 'org-1', full_name: 'Anna', role: 'member', organizations: { name: 'Acme' } }] })
    const { data, error } = await backendWith().fetchProfile('user-1')
    expect(error).toBeNull()
    expect(data).toEqual({ id: 'user-1', org_id: 'org-1', full_name: 'Anna', role: 'member', organizations: { name: 'Acme' } })
    const read = requests[0]!
    expect(read.method).toBe('GET')
    expect(read.path).toBe('/rest/v1/profiles')
    expect(read.query.get('select')).toBe('id,org_id,full_name,role,organizations(name)')
    expect(read.query.get('id')).toBe('eq.user-1')
    expect(read.query.get('limit')).toBe('1')
  })

  it('answers no profile row as null', async () => {
    respond = () => ({ status: 200, body: [] })
    const { data, error } = await backendWith().fetchProfile('user-1')
    expect(error).toBeNull()
    expect(data).toBeNull()
  })

  it('calls my_entitlements without arguments and keeps the backend order', async () => {
    respond = () => ({ status: 200, body: [{ slug: 'b' }, { slug: 'a' }] })
    const { data, error } = await backendWith().fetchEntitlements()
    expect(error).toBeNull()
    expect(data?.map((row) => row.slug)).toEqual(['b', 'a'])
    expect(requests[0]?.method).toBe('POST')
    expect(requests[0]?.path).toBe('/rest/v1/rpc/my_entitlements')
    expect(JSON.parse(requests[0]!.body || '{}')).toEqual({})
  })

  it('answers a failed call with an error instead of failing', async () => {
    respond = () => ({ status: 500, body: { message: 'down' } })
    const { data, error } = await backendWith().fetchEntitlements()
    expect(data).toBeNull()
    expect(error).not.toBeNull()
  })

  it('asks for a download address valid for 120 seconds', async () => {
    respond = () => ({ status: 200, body: { signedURL: '/object/sign/packages/pdf-merge/1.4.0.zip?token=t' } })
    const { data, error } = await backendWith().createPackageDownloadAddress('pdf-merge/1.4.0.zip')
    expect(error).toBeNull()
    expect(requests[0]?.path).toBe('/storage/v1/object/sign/packages/pdf-merge/1.4.0.zip')
    expect(JSON.parse(requests[0]!.body)).toEqual({ expiresIn: 120 })
    expect(data?.signedUrl).toBe(`${baseUrl}/storage/v1/object/sign/packages/pdf-merge/1.4.0.zip?token=t`)
  })

  it('sends the run record without being awaited and drops its failure', async () => {
    respond = () => ({ status: 500, body: { message: 'down' } })
    const row = {
      org_id: 'org-1',
      user_id: 'user-1',
      automation_id: 'auto-1',
      version: '1.4.0',
      trigger: 'manual' as const,
      status: 'success',
      duration_ms: 1200,
      error_type: null,
    }
    expect(backendWith().recordRun(row)).toBeUndefined()
    await expect.poll(() => requests.length).toBe(1)
    expect(requests[0]?.method).toBe('POST')
    expect(requests[0]?.path).toBe('/rest/v1/runs')
    expect(JSON.parse(requests[0]!.body)).toEqual(row)
  })
})
