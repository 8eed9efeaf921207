// A local account service for tests and development: password and browser
// sign-in, sign-up with confirmation, sessions with rotating refresh tokens,
// two tables with access rules, four server functions and test controls.
// Everything lives in memory and is gone when the process ends.
import { createServer } from 'node:http'
import { randomUUID } from 'node:crypto'
import {
  checkPassword,
  hashPassword,
  pkceChallenge,
  randomToken,
  sameText,
  signJwt,
  sixDigitCode,
  verifyJwt,
} from './tokens.mjs'

export const defaultOrigins = [
  'app://localhost',
  'http://localhost:1420',
  'http://127.0.0.1:1420',
  'http://localhost:4173',
  'http://127.0.0.1:4173',
]

const defaultRedirects = ['brevin://auth-callback', 'quorvane://auth-callback', 'quorvane-store://auth-callback']
const providers = new Set(['google', 'azure'])
const maxBody = 64 * 1024
const minPasswordLength = 6
const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/

class HttpError extends Error {
  constructor(status, error, description, extra = {}) {
    super(description ?? error)
    this.status = status
    this.body = { error, ...(description ? { error_description: description } : {}), ...extra }
  }
}

// Server functions answer { error: text } rather than the auth error pair.
const functionError = (status, text) => {
  const e = new HttpError(status, text)
  e.body = { error: text }
  return e
}

const normaliseEmail = (value) => (typeof value === 'string' ? value.trim().toLowerCase() : '')

function freshState() {
  return {
    users: new Map(), // id -> user record
    sessions: new Map(), // session id -> { userId, refreshToken, revoked }
    refreshTokens: new Map(), // token -> { sessionId, used }
    authCodes: new Map(), // code -> { userId, challenge, redirectTo, expiresAt }
    confirmTokens: new Map(), // token -> user id
    recovery: new Map(), // email -> { code, expiresAt, attemptsLeft }
    profiles: new Map(), // id -> row
    appSettings: new Map(), // key -> value
    tickets: [],
    mail: [],
    lastAuthorize: null,
    faults: {},
  }
}

export function createStandin(options = {}) {
  const config = {
    confirmEmail: options.confirmEmail ?? false,
    accessTokenTtl: options.accessTokenTtl ?? 3600,
    recoveryCodeTtlMs: options.recoveryCodeTtlMs ?? 10 * 60 * 1000,
    recoveryAttempts: options.recoveryAttempts ?? 5,
    authCodeTtlMs: options.authCodeTtlMs ?? 5 * 60 * 1000,
  }
  const secret = options.secret ?? randomToken(32)
  const testControls = options.testControls ?? false
  const origins = new Set([...defaultOrigins, ...(options.origins ?? [])])
  const redirects = [...defaultRedirects, ...(options.redirects ?? [])]
  const now = options.now ?? (() => Date.now())
  const nowSeconds = () => Math.floor(now() / 1000)
  const publicKey = signJwt({ iss: 'account-standin', role: 'anon', iat: nowSeconds() }, secret)
  let state = freshState()
  let baseUrl = ''

  for (const [key, value] of Object.entries(options.appSettings ?? {})) state.appSettings.set(key, String(value))

  // ---- users and sessions ----

  function findUserByEmail(email) {
    const wanted = normaliseEmail(email)
    for (const user of state.users.values()) if (user.email === wanted) return user
    return null
  }

  function createUser({ email, password, metadata = {}, confirmed, provider = 'email' }) {
    const user = {
      id: randomUUID(),
      email: normaliseEmail(email),
      passwordHash: password === undefined ? null : hashPassword(password),
      user_metadata: metadata,
      provider,
      created_at: new Date(now()).toISOString(),
      confirmed_at: confirmed ? new Date(now()).toISOString() : null,
      disabled: false,
    }
    state.users.set(user.id, user)
    return user
  }

  const publicUser = (user) => ({
    id: user.id,
    email: user.email,
    user_metadata: user.user_metadata,
    app_metadata: { provider: user.provider },
    created_at: user.created_at,
    email_confirmed_at: user.confirmed_at,
  })

  function issueRefreshToken(sessionId) {
    const token = randomToken()
    state.refreshTokens.set(token, { sessionId, used: false })
    state.sessions.get(sessionId).refreshToken = token
    return token
  }

  function sessionAnswer(user, sessionId) {
    const iat = nowSeconds()
    const exp = iat + config.accessTokenTtl
    const accessToken = signJwt(
      { sub: user.id, email: user.email, role: 'authenticated', aud: 'authenticated', session_id: sessionId, jti: randomUUID(), iat, exp },
      secret,
    )
    return {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: config.accessTokenTtl,
      expires_at: exp,
      refresh_token: issueRefreshToken(sessionId),
      user: publicUser(user),
    }
  }

  function startSession(user) {
    const sessionId = randomUUID()
    state.sessions.set(sessionId, { userId: user.id, refreshToken: null, revoked: false })
    return sessionAnswer(user, sessionId)
  }

  function revokeSessionsOf(userId) {
    for (const session of state.sessions.values()) if (session.userId === userId) session.revoked = true
  }

  function refuseDisabled(user) {
    if (user.disabled) throw new HttpError(403, 'account_disabled', 'This account has been disabled')
  }

  // The caller's identity from the Authorization header: a signed-in user, the
  // public client, or nobody.
  function caller(req) {
    const header = req.headers.authorization ?? ''
    const token = header.startsWith('Bearer ') ? header.slice(7) : ''
    const claims = verifyJwt(token, secret, nowSeconds())
    if (!claims) return { kind: token ? 'invalid' : 'none' }
    if (claims.role === 'anon') return { kind: 'anon' }
    const session = state.sessions.get(claims.session_id)
    const user = state.users.get(claims.sub)
    if (!session || session.revoked || !user) return { kind: 'invalid' }
    return { kind: 'user', user, sessionId: claims.session_id }
  }

  function requireUser(req) {
    const who = caller(req)
    if (who.kind !== 'user') throw new HttpError(401, 'not_authenticated', 'A signed-in session is required')
    return who
  }

  function mail(entry) {
    state.mail.push({ ...entry, sentAt: new Date(now()).toISOString() })
  }

  // ---- auth endpoints ----

  function signup(body) {
    const email = normaliseEmail(body.email)
    const password = typeof body.password === 'string' ? body.password : ''
    if (!emailPattern.test(email)) throw new HttpError(400, 'validation_failed', 'Unable to validate email address: invalid format')
    if (password.length < minPasswordLength)
      throw new HttpError(422, 'weak_password', 'Password should be at least 6 characters')
    if (findUserByEmail(email)) throw new HttpError(422, 'user_already_exists', 'User already registered')
    const data = body.data && typeof body.data === 'object' ? body.data : {}
    const metadata = {}
    for (const key of ['full_name', 'country']) if (typeof data[key] === 'string') metadata[key] = data[key]
    const user = createUser({ email, password, metadata, confirmed: !config.confirmEmail })
    if (!config.confirmEmail) return { user: publicUser(user), session: startSession(user) }
    const token = randomToken()
    state.confirmTokens.set(token, user.id)
    const link = `${baseUrl}/auth/v1/verify?token=${encodeURIComponent(token)}`
    mail({ to: email, kind: 'confirm', subject: 'Confirm your account', text: `Confirm your account: ${link}`, link })
    return { user: publicUser(user), session: null }
  }

  function passwordGrant(body) {
    const user = findUserByEmail(body.email)
    const password = typeof body.password === 'string' ? body.password : ''
    if (!user || !user.passwordHash || !checkPassword(password, user.passwordHash))
      throw new HttpError(400, 'invalid_credentials', 'Invalid login credentials')
    if (!user.confirmed_at) throw new HttpError(400, 'email_not_confirmed', 'Email not confirmed')
    refuseDisabled(user)
    return startSession(user)
  }

  function refreshGrant(body) {
    const entry = state.refreshTokens.get(String(body.refresh_token ?? ''))
    if (!entry) throw new HttpError(400, 'invalid_grant', 'Invalid Refresh Token: Refresh Token Not Found')
    const session = state.sessions.get(entry.sessionId)
    if (entry.used) {
      // A rotated token came back: someone holds a copy, so the whole session ends.
      session.revoked = true
      throw new HttpError(400, 'invalid_grant', 'Invalid Refresh Token: Already Used')
    }
    if (session.revoked) throw new HttpError(400, 'invalid_grant', 'Invalid Refresh Token: Session Ended')
    const user = state.users.get(session.userId)
    if (!user) throw new HttpError(400, 'invalid_grant', 'Invalid Refresh Token: User Not Found')
    if (user.disabled) {
      session.revoked = true
      refuseDisabled(user)
    }
    entry.used = true
    return sessionAnswer(user, entry.sessionId)
  }

  function pkceGrant(body) {
    const code = String(body.auth_code ?? '')
    const entry = state.authCodes.get(code)
    state.authCodes.delete(code)
    if (!entry || entry.expiresAt <= now()) throw new HttpError(400, 'invalid_grant', 'Invalid or expired authorization code')
    if (typeof body.code_verifier !== 'string' || !sameText(pkceChallenge(body.code_verifier), entry.challenge))
      throw new HttpError(400, 'invalid_grant', 'Code verifier does not match the code challenge')
    const user = state.users.get(entry.userId)
    if (!user) throw new HttpError(400, 'invalid_grant', 'Invalid or expired authorization code')
    refuseDisabled(user)
    return startSession(user)
  }

  function verifyEmail(url) {
    const userId = state.confirmTokens.get(url.searchParams.get('token') ?? '')
    if (!userId) return html(400, 'Link invalid', '<p>This confirmation link is invalid or was already used.</p>')
    state.confirmTokens.delete(url.searchParams.get('token'))
    const user = state.users.get(userId)
    if (user) user.confirmed_at = new Date(now()).toISOString()
    return html(200, 'Account confirmed', '<p>Your account is confirmed. You can sign in now.</p>')
  }

  function redirectAllowed(target) {
    if (typeof target !== 'string' || target === '') return false
    const own = `${baseUrl}/auth-success`
    return [...redirects, own].some((allowed) => target === allowed || target.startsWith(`${allowed}?`))
  }

  // The browser leg of an OAuth sign-in, answered for both providers by a form.
  function authorizeRequest(params) {
    const provider = params.get('provider') ?? ''
    const redirectTo = params.get('redirect_to') ?? ''
    const challenge = params.get('code_challenge') ?? ''
    const method = (params.get('code_challenge_method') ?? '').toLowerCase()
    if (!providers.has(provider)) throw new HttpError(400, 'validation_failed', 'Unsupported provider')
    if (!redirectAllowed(redirectTo)) throw new HttpError(400, 'validation_failed', 'Redirect address is not allowed')
    if (!challenge || method !== 's256') throw new HttpError(400, 'validation_failed', 'A S256 code challenge is required')
    return { provider, redirectTo, challenge, state: params.get('state') ?? '', scopes: params.get('scopes') ?? '' }
  }

  function redirectWith(target, params) {
    const query = new URLSearchParams(params).toString()
    return { status: 302, headers: { location: `${target}${target.includes('?') ? '&' : '?'}${query}` }, body: '' }
  }

  function finishAuthorize(request, email, decision) {
    const extra = request.state ? { state: request.state } : {}
    if (decision === 'cancel')
      return redirectWith(request.redirectTo, { error: 'access_denied', error_description: 'The user cancelled the sign-in', ...extra })
    const address = normaliseEmail(email)
    if (!emailPattern.test(address)) throw new HttpError(400, 'validation_failed', 'An e-mail address is required')
    let user = findUserByEmail(address)
    if (!user) {
      const name = address.split('@')[0]
      user = createUser({ email: address, metadata: { full_name: name }, confirmed: true, provider: request.provider })
    }
    const code = randomToken()
    state.authCodes.set(code, {
      userId: user.id,
      challenge: request.challenge,
      redirectTo: request.redirectTo,
      expiresAt: now() + config.authCodeTtlMs,
    })
    return redirectWith(request.redirectTo, { code, ...extra })
  }

  function authorizePage(request) {
    const hidden = Object.entries({
      provider: request.provider,
      redirect_to: request.redirectTo,
      code_challenge: request.challenge,
      code_challenge_method: 's256',
      state: request.state,
      scopes: request.scopes,
    })
      .map(([k, v]) => `<input type="hidden" name="${k}" value="${escapeHtml(v)}">`)
      .join('')
    return html(
      200,
      'Sign in',
      `<h1>Sign in with ${escapeHtml(request.provider)} (stand-in)</h1>
<form method="post" action="/auth/v1/authorize">${hidden}
<label>E-mail <input name="email" type="email" required autofocus></label>
<button name="decision" value="allow">Continue</button>
<button name="decision" value="cancel" formnovalidate>Cancel</button></form>`,
    )
  }

  // The product site's landing page: hands the result on to the application.
  function authSuccessPage() {
    return html(
      200,
      'Returning to the application',
      `<p>Returning to the application…</p><p><a id="open" href="#">Open the application</a></p>
<script>const t='brevin://auth-callback'+location.search+location.hash;document.getElementById('open').href=t;location.href=t</script>`,
    )
  }

  // ---- tables ----

  function selectColumns(row, select) {
    if (!select || select === '*') return { ...row }
    const out = {}
    for (const column of select.split(',').map((c) => c.trim()))
      if (Object.hasOwn(row, column)) out[column] = row[column]
    return out
  }

  function readTable(table, url, req) {
    const params = url.searchParams
    const limit = Number(params.get('limit') ?? '1000')
    if (table === 'profiles') {
      if (state.faults.profilesRead) throw new HttpError(state.faults.profilesRead, 'server_error', 'Profile read failed')
      const who = requireUser(req)
      const id = params.get('id')
      // Row rule: a user sees only their own row.
      const rows = [...state.profiles.values()].filter((row) => row.id === who.user.id && (id === null || row.id === id))
      return rows.slice(0, limit).map((row) => selectColumns(row, params.get('select')))
    }
    if (table === 'app_settings') {
      requireUser(req)
      const key = params.get('key')
      const rows = [...state.appSettings.entries()]
        .filter(([k]) => key === null || k === key)
        .map(([k, value]) => ({ key: k, value }))
      return rows.slice(0, limit).map((row) => selectColumns(row, params.get('select')))
    }
    throw new HttpError(404, 'not_found', `Table ${table} does not exist`)
  }

  function upsertProfile(body, req) {
    const who = requireUser(req)
    const rows = Array.isArray(body) ? body : [body]
    const written = []
    for (const row of rows) {
      if (!row || typeof row !== 'object') throw new HttpError(400, 'invalid_row', 'Rows must be objects')
      if (row.id !== who.user.id) throw new HttpError(403, 'forbidden', 'A profile row can only be written for your own id')
      if (Object.hasOwn(row, 'is_disabled')) throw new HttpError(403, 'forbidden', 'is_disabled is not writable')
      const current = state.profiles.get(row.id) ?? { id: row.id, email: null, full_name: null, country: null, is_disabled: false }
      const next = { ...current }
      for (const column of ['email', 'full_name', 'country']) if (Object.hasOwn(row, column)) next[column] = row[column]
      state.profiles.set(row.id, next)
      written.push(next)
    }
    return written
  }

  // ---- server functions ----

  function serverFunction(name, body, req) {
    switch (name) {
      case 'delete-account': {
        const who = caller(req)
        if (who.kind !== 'user') throw functionError(401, 'You must be signed in to delete your account')
        if (body.confirm !== true) throw functionError(400, 'Account deletion must be confirmed')
        revokeSessionsOf(who.user.id)
        state.users.delete(who.user.id)
        state.profiles.delete(who.user.id)
        state.recovery.delete(who.user.email)
        return { success: true }
      }
      case 'request-password-recovery-code': {
        const email = normaliseEmail(body.email)
        if (!emailPattern.test(email)) throw functionError(400, 'Invalid email address')
        const user = findUserByEmail(email)
        // The answer is the same for unknown addresses, so it reveals no accounts.
        if (user) {
          const code = sixDigitCode()
          state.recovery.set(email, { code, expiresAt: now() + config.recoveryCodeTtlMs, attemptsLeft: config.recoveryAttempts })
          mail({ to: email, kind: 'recovery', subject: 'Your recovery code', text: `Your recovery code is ${code}`, code })
        }
        return { success: true }
      }
      case 'confirm-password-recovery-code': {
        const email = normaliseEmail(body.email)
        const entry = state.recovery.get(email)
        const newPassword = typeof body.newPassword === 'string' ? body.newPassword : ''
        if (!entry || entry.expiresAt <= now()) {
          state.recovery.delete(email)
          throw functionError(400, 'Invalid or expired recovery code')
        }
        if (!sameText(String(body.code ?? ''), entry.code)) {
          entry.attemptsLeft -= 1
          if (entry.attemptsLeft <= 0) {
            state.recovery.delete(email)
            throw functionError(429, 'Too many attempts. Please request a new recovery code.')
          }
          throw functionError(400, 'Invalid or expired recovery code')
        }
        if (newPassword.length < minPasswordLength) throw functionError(400, 'Password must be at least 6 characters')
        const user = findUserByEmail(email)
        state.recovery.delete(email)
        if (!user) throw functionError(400, 'Invalid or expired recovery code')
        user.passwordHash = hashPassword(newPassword)
        revokeSessionsOf(user.id)
        return { success: true }
      }
      case 'send-support-ticket': {
        const who = caller(req)
        if (who.kind !== 'user') throw functionError(401, 'You must be signed in to contact support')
        if (!['issue', 'feedback'].includes(body.type)) throw functionError(400, 'Unknown ticket type')
        if (typeof body.message !== 'string' || body.message.trim() === '') throw functionError(400, 'The message is empty')
        state.tickets.push({ userId: who.user.id, type: body.type, message: body.message, at: new Date(now()).toISOString() })
        return { success: true }
      }
      default:
        throw functionError(404, `Function ${name} not found`)
    }
  }

  // ---- test controls ----

  function control(method, path, body, url) {
    if (method === 'POST' && path === '/reset') {
      state = freshState()
      return {}
    }
    if (method === 'POST' && path === '/config') {
      for (const key of Object.keys(config)) if (Object.hasOwn(body, key)) config[key] = body[key]
      return { ...config }
    }
    if (method === 'POST' && path === '/users') {
      if (findUserByEmail(body.email)) throw new HttpError(409, 'exists', 'User already exists')
      const user = createUser({
        email: body.email,
        password: body.password,
        metadata: body.user_metadata ?? {},
        confirmed: body.confirmed ?? true,
      })
      if (body.profile) upsertRow(user.id, { email: user.email, ...body.profile })
      return publicUser(user)
    }
    if (method === 'POST' && path === '/users/disable') {
      const user = findUserByEmail(body.email)
      if (!user) throw new HttpError(404, 'not_found', 'No such user')
      const disabled = body.disabled ?? true
      // "profile" only marks the table row, for clients that must catch it themselves.
      if ((body.where ?? 'everywhere') === 'everywhere') user.disabled = disabled
      upsertRow(user.id, { email: user.email, is_disabled: disabled })
      return publicUser(user)
    }
    if (method === 'POST' && path === '/faults') {
      state.faults = { ...body }
      return state.faults
    }
    if (method === 'POST' && path === '/app-settings') {
      state.appSettings.set(String(body.key), String(body.value))
      return {}
    }
    if (method === 'GET' && path === '/mail') {
      const to = normaliseEmail(url.searchParams.get('to') ?? '')
      const found = state.mail.filter((m) => !to || m.to === to)
      return found.at(-1) ?? null
    }
    if (method === 'GET' && path === '/state') {
      return {
        users: [...state.users.values()].map((u) => ({ ...publicUser(u), disabled: u.disabled })),
        profiles: [...state.profiles.values()],
        tickets: state.tickets,
        activeSessions: [...state.sessions.values()].filter((s) => !s.revoked).length,
        lastAuthorize: state.lastAuthorize,
        config,
      }
    }
    throw new HttpError(404, 'not_found', 'Unknown test control')
  }

  function upsertRow(id, fields) {
    const current = state.profiles.get(id) ?? { id, email: null, full_name: null, country: null, is_disabled: false }
    state.profiles.set(id, { ...current, ...fields })
  }

  // ---- HTTP plumbing ----

  function requireApiKey(req) {
    if (!sameText(req.headers.apikey ?? '', publicKey)) throw new HttpError(401, 'no_api_key', 'No valid API key found in request')
  }

  async function route(req, url) {
    const method = req.method
    const path = url.pathname
    if ((method === 'GET' || method === 'HEAD') && (path === '/rest/v1/' || path === '/health')) return json(200, {})
    if (method === 'GET' && path === '/auth-success') return authSuccessPage()
    if (method === 'GET' && path === '/auth/v1/verify') return verifyEmail(url)
    if (method === 'GET' && path === '/auth/v1/authorize') {
      const request = authorizeRequest(url.searchParams)
      state.lastAuthorize = { provider: request.provider, scopes: request.scopes, redirectTo: request.redirectTo }
      const hint = url.searchParams.get('login_hint')
      // A hint skips the form, as a provider does for a remembered account.
      if (hint) return finishAuthorize(request, hint, url.searchParams.get('decision') ?? 'allow')
      return authorizePage(request)
    }
    if (method === 'POST' && path === '/auth/v1/authorize') {
      const form = new URLSearchParams(await readBody(req))
      return finishAuthorize(authorizeRequest(form), form.get('email'), form.get('decision'))
    }
    if (path.startsWith('/__test/')) {
      if (!testControls) throw new HttpError(404, 'not_found', 'Not found')
      const body = method === 'POST' ? parseJson(await readBody(req)) : {}
      return json(200, control(method, path.slice('/__test'.length), body, url))
    }

    requireApiKey(req)
    if (method === 'POST' && path === '/auth/v1/signup') return json(200, signup(parseJson(await readBody(req))))
    if (method === 'POST' && path === '/auth/v1/token') {
      const body = parseJson(await readBody(req))
      const grant = url.searchParams.get('grant_type')
      if (grant === 'password') return json(200, passwordGrant(body))
      if (grant === 'refresh_token') return json(200, refreshGrant(body))
      if (grant === 'pkce') return json(200, pkceGrant(body))
      throw new HttpError(400, 'unsupported_grant_type', 'Unsupported grant type')
    }
    if (method === 'GET' && path === '/auth/v1/user') return json(200, publicUser(requireUser(req).user))
    if (method === 'POST' && path === '/auth/v1/logout') {
      const who = caller(req)
      if (who.kind === 'user') state.sessions.get(who.sessionId).revoked = true
      return { status: 204, headers: {}, body: '' }
    }
    const table = path.match(/^\/rest\/v1\/([a-z_]+)$/)
    if (table && method === 'GET') return json(200, readTable(table[1], url, req))
    if (table && method === 'POST') {
      if (table[1] !== 'profiles') throw new HttpError(403, 'forbidden', `Table ${table[1]} is read-only`)
      return json(201, upsertProfile(parseJson(await readBody(req)), req))
    }
    const fn = path.match(/^\/functions\/v1\/([a-z-]+)$/)
    if (fn && method === 'POST') return json(200, serverFunction(fn[1], parseJson(await readBody(req)), req))
    throw new HttpError(404, 'not_found', 'Not found')
  }

  function corsHeaders(origin) {
    if (!origin || !(origins.has(origin) || origin === baseUrl)) return {}
    return {
      'access-control-allow-origin': origin,
      'access-control-allow-methods': 'GET, POST, HEAD, OPTIONS',
      'access-control-allow-headers': 'authorization, apikey, content-type, prefer',
      'access-control-max-age': '600',
      vary: 'Origin',
    }
  }

  const server = createServer(async (req, res) => {
    const origin = req.headers.origin
    const cors = corsHeaders(origin)
    let answer
    try {
      const url = new URL(req.url ?? '/', baseUrl || 'http://127.0.0.1')
      // A page of another origin gets nothing, not even a side effect.
      if (origin && !cors['access-control-allow-origin'])
        throw new HttpError(403, 'origin_not_allowed', 'Origin not allowed')
      if (req.method === 'OPTIONS') answer = { status: 204, headers: {}, body: '' }
      else answer = await route(req, url)
    } catch (error) {
      if (error instanceof HttpError) answer = json(error.status, error.body)
      else answer = json(500, { error: 'server_error', error_description: String(error?.message ?? error) })
    }
    res.writeHead(answer.status, { 'cache-control': 'no-store', ...cors, ...answer.headers })
    res.end(req.method === 'HEAD' ? undefined : answer.body)
  })

  return {
    server,
    publicKey,
    get url() {
      return baseUrl
    },
    async listen(port = 0, host = '127.0.0.1') {
      await new Promise((resolve, reject) => {
        server.once('error', reject)
        server.listen(port, host, resolve)
      })
      baseUrl = `http://${host}:${server.address().port}`
      return baseUrl
    },
    close() {
      return new Promise((resolve) => {
        server.closeAllConnections?.()
        server.close(() => resolve())
      })
    },
  }
}

function json(status, value) {
  return { status, headers: { 'content-type': 'application/json' }, body: JSON.stringify(value) }
}

function html(status, title, body) {
  return {
    status,
    headers: { 'content-type': 'text/html; charset=utf-8' },
    body: `<!doctype html><html><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head><body>${body}</body></html>`,
  }
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0
    const chunks = []
    req.on('data', (chunk) => {
      size += chunk.length
      if (size > maxBody) {
        reject(new HttpError(413, 'payload_too_large', 'Request body too large'))
        req.destroy()
      } else chunks.push(chunk)
    })
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')))
    req.on('error', reject)
  })
}

function parseJson(text) {
  if (text === '') return {}
  try {
    const value = JSON.parse(text)
    if (value !== null && typeof value === 'object') return value
  } catch {
    // fall through
  }
  throw new HttpError(400, 'invalid_json', 'The request body is not a JSON object')
}
