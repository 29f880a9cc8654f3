// What the native shell places in the page before any script: a launch key and a transport. Runs
// in the page (addInitScript), so it uses nothing from this module's scope.
//
// The set-up comes as JSON in the page address's `setup` parameter:
// - `signedIn`: the secrets store holds a session for the backend's session key;
// - `update`: `updater.check` offers version 0.2.0;
// - `answers`: command name -> reply ({ ok, value } or { ok: false, error }), beside the defaults;
// - `held`: command names whose calls wait until the check settles them (`window.__settle`), and
//   whose channels the check feeds (`window.__feed`).
// Every call is logged in `window.__shellCalls`.
export function fakeShell() {
  const setup = JSON.parse(new URLSearchParams(location.search).get('setup') ?? '{}')
  const calls = []
  const held = []
  const session = {
    access_token: 'access',
    refresh_token: 'refresh',
    token_type: 'bearer',
    expires_in: 3600,
    expires_at: Math.floor(Date.now() / 1000) + 3600,
    user: { id: 'user-1', email: 'anna.muster@example.ch', aud: 'authenticated', role: 'authenticated', app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' },
  }
  const stored = new Map(setup.signedIn ? [['sb-127-auth-token', JSON.stringify(session)]] : [])
  const defaults = (call) => {
    switch (call.cmd) {
      case 'app_info':
        return { ok: true, value: { version: '0.1.2', os: 'windows' } }
      case 'secret_get':
        return { ok: true, value: stored.get(call.args.key) ?? null }
      case 'secret_set':
        stored.set(call.args.key, call.args.value)
        return { ok: true, value: null }
      case 'secret_delete':
        stored.delete(call.args.key)
        return { ok: true, value: null }
      case 'updater.check':
        return { ok: true, value: setup.update ? { rid: 1, version: '0.2.0' } : null }
      default:
        return { ok: true, value: null }
    }
  }
  Object.defineProperty(window, '__LARKSPIRE_SHELL__', {
    value: Object.freeze({
      key: 'page-check-key',
      postMessage: (text) => {
        const call = JSON.parse(text)
        calls.push(call)
        if (setup.held?.includes(call.cmd)) return new Promise((resolve) => held.push({ call, resolve, sent: 0 }))
        return Promise.resolve(setup.answers?.[call.cmd] ?? defaults(call))
      },
    }),
  })
  const pending = (cmd) => {
    const entry = held.find((candidate) => candidate.call.cmd === cmd)
    if (!entry) throw new Error(`no held call of ${cmd}`)
    return entry
  }
  // Sends messages on the held call's channel (the one argument that is a channel reference).
  window.__feed = (cmd, messages) => {
    const entry = pending(cmd)
    const channel = Object.values(entry.call.args).find((value) => value && typeof value === 'object' && '__channel' in value)
    // One entry of the shell's batch text: the channel, the index of the first message, the messages.
    window.__shellChannels(JSON.stringify([[channel.__channel, entry.sent, messages]]))
    entry.sent += messages.length
  }
  window.__settle = (cmd, reply) => {
    const entry = pending(cmd)
    held.splice(held.indexOf(entry), 1)
    const channel = Object.values(entry.call.args).find((value) => value && typeof value === 'object' && '__channel' in value)
    if (channel) window.__shellChannels(JSON.stringify([[channel.__channel, 'end', entry.sent]]))
    entry.resolve(reply)
  }
  window.__isHeld = (cmd) => held.some((entry) => entry.call.cmd === cmd)
  window.__shellCalls = calls
  window.__violations = []
  document.addEventListener('securitypolicyviolation', (event) => {
    window.__violations.push(event.violatedDirective)
  })
}
