// Our client for the account service: password and browser (code flow with
// PKCE) sign-in, sign-up, sessions kept in local storage and refreshed before
// they expire, one-row table reads and upserts, and server functions.
import type { AuthSession, AuthUser, OAuthProvider } from './AuthContext'

export type AuthChangeEvent = 'SIGNED_IN' | 'SIGNED_OUT' | 'TOKEN_REFRESHED'
export type AuthChangeListener = (event: AuthChangeEvent, session: AuthSession | null) => void

export interface AccountClientOptions {
  url: string
  publicKey: string
  storage?: Storage
  fetch?: typeof fetch
  now?: () => number
  /** Refresh this many seconds before the access token expires. */
  refreshMarginSeconds?: number
  /** How long a started browser sign-in may wait for its callback. */
  oauthPendingMs?: number
}

/** The soonest a planned refresh comes after the session it replaces. */
const minRefreshDelayMs = 10_000

/** A refusal of the service, or a failure to reach it. */
export class AccountError extends Error {
  readonly status: number
  readonly code: string
  readonly body: unknown
  constructor(message: string, status = 0, code = '', body: unknown = null) {
    super(message)
    this.name = 'AccountError'
    this.status = status
    this.code = code
    this.body = body
  }
  /** The service answered and refused (rather than being unreachable). */
  get isRefusal(): boolean {
    return this.status >= 400 && this.status < 500
  }
}

export interface SignUpResult {
  user: AuthUser | null
  session: AuthSession | null
}

export type OAuthCallbackCheck = 'ok' | 'none-pending' | 'state-mismatch'

interface PendingOAuth {
  provider: OAuthProvider
  state: string
  verifier: string
  startedAt: number
}

const textEncoder = new TextEncoder()

function base64url(bytes: Uint8Array): string {
  let binary = ''
  for (const b of bytes) binary += String.fromCharCode(b)
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '')
}

const randomText = (size: number) => base64url(crypto.getRandomValues(new Uint8Array(size)))

async function pkceChallenge(verifier: string): Promise<string> {
  return base64url(new Uint8Array(await crypto.subtle.digest('SHA-256', textEncoder.encode(verifier))))
}

// The `exp` claim of an access token, in seconds, or null.
function tokenExpiry(token: string): number | null {
  const payload = token.split('.')[1]
  if (!payload) return null
  try {
    const json = JSON.parse(atob(payload.replace(/-/g, '+').replace(/_/g, '/')))
    return typeof json.exp === 'number' ? json.exp : null
  } catch {
    return null
  }
}

function isSession(value: unknown): value is AuthSession {
  const v = value as AuthSession | null
  return !!v && typeof v.access_token === 'string' && v.access_token !== '' && !!v.user && typeof v.user.id === 'string'
}

export class AccountClient {
  private readonly url: string
  private readonly publicKey: string
  private readonly storage: Storage | null
  private readonly fetchImpl: typeof fetch
  private readonly now: () => number
  private readonly margin: number
  private readonly oauthPendingMs: number
  private readonly storageKey: string
  private session: AuthSession | null = null
  private loaded = false
  private refreshing: Promise<AuthSession | null> | null = null
  private refreshTimer: ReturnType<typeof setTimeout> | null = null
  private pending: PendingOAuth | null = null
  private readonly listeners = new Set<AuthChangeListener>()

  constructor(options: AccountClientOptions) {
    this.url = options.url.replace(/\/+$/, '')
    this.publicKey = options.publicKey
    this.storage = options.storage ?? (typeof localStorage === 'undefined' ? null : localStorage)
    this.fetchImpl = options.fetch ?? ((input, init) => fetch(input, init))
    this.now = options.now ?? (() => Date.now())
    this.margin = options.refreshMarginSeconds ?? 60
    this.oauthPendingMs = options.oauthPendingMs ?? 10 * 60 * 1000
    this.storageKey = `qv-account-${new URL(this.url).host}-session`
  }

  // ---- change notifications ----

  onAuthStateChange(listener: AuthChangeListener): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private notify(event: AuthChangeEvent, session: AuthSession | null) {
    for (const listener of [...this.listeners]) {
      try {
        listener(event, session)
      } catch (error) {
        console.error('Auth change listener failed:', error)
      }
    }
  }

  // ---- requests ----

  private async request(path: string, init: { method?: string; body?: unknown; token?: string; headers?: Record<string, string> } = {}) {
    const headers: Record<string, string> = {
      apikey: this.publicKey,
      authorization: `Bearer ${init.token ?? this.publicKey}`,
      accept: 'application/json',
      ...init.headers,
    }
    if (init.body !== undefined) headers['content-type'] = 'application/json'
    let response: Response
    try {
      response = await this.fetchImpl(`${this.url}${path}`, {
        method: init.method ?? 'GET',
        headers,
        body: init.body === undefined ? undefined : JSON.stringify(init.body),
        cache: 'no-store',
      })
    } catch (error) {
      throw new AccountError(error instanceof Error ? error.message : String(error))
    }
    const text = await response.text()
    let body: unknown = null
    if (text !== '') {
      try {
        body = JSON.parse(text)
      } catch {
        body = text
      }
    }
    if (!response.ok) {
      const b = (body && typeof body === 'object' ? body : {}) as Record<string, unknown>
      const message =
        [b.error_description, b.msg, b.message, b.error].find((m): m is string => typeof m === 'string' && m !== '') ??
        (typeof body === 'string' && body !== '' ? body : `Request failed with status ${response.status}`)
      throw new AccountError(message, response.status, typeof b.error === 'string' ? b.error : '', body)
    }
    return body
  }

  private toSession(body: unknown): AuthSession {
    const b = body as Record<string, unknown>
    const session: AuthSession = {
      access_token: String(b.access_token ?? ''),
      refresh_token: typeof b.refresh_token === 'string' ? b.refresh_token : '',
      expires_at:
        typeof b.expires_at === 'number'
          ? b.expires_at
          : typeof b.expires_in === 'number'
            ? Math.floor(this.now() / 1000) + b.expires_in
            : tokenExpiry(String(b.access_token ?? '')),
      user: b.user as AuthUser,
    }
    if (!isSession(session)) throw new AccountError('The service answered without a session')
    return session
  }

  // ---- sign-in; the answers are not kept until commitSession ----

  async signInWithPassword(email: string, password: string): Promise<AuthSession> {
    return this.toSession(await this.request('/auth/v1/token?grant_type=password', { method: 'POST', body: { email, password } }))
  }

  async signUp(email: string, password: string, data: Record<string, string>): Promise<SignUpResult> {
    const body = (await this.request('/auth/v1/signup', { method: 'POST', body: { email, password, data } })) as Record<
      string,
      unknown
    > | null
    const session = body?.session ? this.toSession(body.session) : null
    const user = (body?.user as AuthUser | undefined) ?? session?.user ?? null
    return { user, session }
  }

  /** A session from tokens handed back by a browser sign-in. */
  async sessionFromTokens(accessToken: string, refreshToken: string): Promise<AuthSession> {
    const user = (await this.request('/auth/v1/user', { token: accessToken })) as AuthUser
    return this.toSession({ access_token: accessToken, refresh_token: refreshToken, user })
  }

  /** The provider's sign-in address; remembers the PKCE verifier and state until the callback. */
  async startOAuth(provider: OAuthProvider, options: { redirectTo: string; scopes: string }): Promise<string> {
    const verifier = randomText(48)
    const state = randomText(24)
    const params = new URLSearchParams({
      provider,
      redirect_to: options.redirectTo,
      scopes: options.scopes,
      code_challenge: await pkceChallenge(verifier),
      code_challenge_method: 's256',
      state,
    })
    this.pending = { provider, state, verifier, startedAt: this.now() }
    return `${this.url}/auth/v1/authorize?${params}`
  }

  /** Whether a callback with this state belongs to the sign-in this app started. */
  checkOAuthCallback(state: string | null): OAuthCallbackCheck {
    const pending = this.pending
    if (pending && this.now() - pending.startedAt > this.oauthPendingMs) this.pending = null
    if (!this.pending) return 'none-pending'
    return state !== null && state !== '' && state === this.pending.state ? 'ok' : 'state-mismatch'
  }

  /** Takes the pending sign-in for a matching callback; a mismatch leaves it waiting. */
  takeOAuthPending(state: string | null): { check: OAuthCallbackCheck; verifier?: string } {
    const check = this.checkOAuthCallback(state)
    if (check !== 'ok') return { check }
    const verifier = this.pending!.verifier
    this.pending = null
    return { check, verifier }
  }

  abandonOAuth(): void {
    this.pending = null
  }

  async exchangeCode(code: string, verifier: string): Promise<AuthSession> {
    return this.toSession(
      await this.request('/auth/v1/token?grant_type=pkce', { method: 'POST', body: { auth_code: code, code_verifier: verifier } }),
    )
  }

  // ---- the kept session ----

  /** Keeps the session, schedules its refresh and tells the listeners. */
  commitSession(session: AuthSession): void {
    this.keep(session)
    this.notify('SIGNED_IN', session)
  }

  private keep(session: AuthSession | null) {
    this.session = session
    this.loaded = true
    try {
      if (session) this.storage?.setItem(this.storageKey, JSON.stringify(session))
      else this.storage?.removeItem(this.storageKey)
    } catch (error) {
      console.warn('Could not persist the session:', error)
    }
    this.schedule()
  }

  private load() {
    if (this.loaded) return
    this.loaded = true
    try {
      const stored = JSON.parse(this.storage?.getItem(this.storageKey) ?? 'null')
      this.session = isSession(stored) ? stored : null
    } catch {
      this.session = null
    }
    this.schedule()
  }

  private expiresSoon(session: AuthSession): boolean {
    const expires = session.expires_at ?? tokenExpiry(session.access_token)
    return expires !== null && expires !== undefined && expires - this.margin <= this.now() / 1000
  }

  /** The kept session, refreshed first when it is about to expire. */
  async getSession(): Promise<AuthSession | null> {
    this.load()
    const session = this.session
    if (session && this.expiresSoon(session)) {
      const refreshed = await this.refreshSession()
      // Unreachable service: keep working with what we have; the timer retries.
      return refreshed ?? this.session
    }
    return session
  }

  /**
   * Trades the refresh token for a new session. A refusal ends the session
   * (SIGNED_OUT); a failure to reach the service keeps it and answers null.
   */
  refreshSession(): Promise<AuthSession | null> {
    this.load()
    if (!this.refreshing) {
      this.refreshing = this.doRefresh().finally(() => {
        this.refreshing = null
      })
    }
    return this.refreshing
  }

  private async doRefresh(): Promise<AuthSession | null> {
    const current = this.session
    if (!current?.refresh_token) return null
    try {
      const next = this.toSession(
        await this.request('/auth/v1/token?grant_type=refresh_token', { method: 'POST', body: { refresh_token: current.refresh_token } }),
      )
      if (this.session !== current) return this.session
      this.keep(next)
      this.notify('TOKEN_REFRESHED', next)
      return next
    } catch (error) {
      if (error instanceof AccountError && error.isRefusal && this.session === current) {
        this.keep(null)
        this.notify('SIGNED_OUT', null)
      } else if (this.session === current) {
        this.schedule(30_000)
      }
      return null
    }
  }

  private schedule(retryMs?: number) {
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer)
    this.refreshTimer = null
    const session = this.session
    if (!session?.refresh_token) return
    const expires = session.expires_at ?? tokenExpiry(session.access_token)
    if (expires === null || expires === undefined) return
    // Never sooner than the floor: with a lifetime under the margin, or a clock ahead
    // of the service's, every new token looks expiring too and would be traded at once, forever.
    const delay = retryMs ?? Math.max(minRefreshDelayMs, (expires - this.margin) * 1000 - this.now())
    // Timers cap at about 24.8 days; a later expiry is re-planned then.
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null
      void this.refreshSession()
    }, Math.min(delay, 2 ** 31 - 1))
  }

  /** Ends the kept session here and at the service; a failure to reach it is reported after the local end. */
  async signOut(): Promise<void> {
    this.load()
    const session = this.session
    if (!session) return
    this.keep(null)
    this.notify('SIGNED_OUT', null)
    await this.revoke(session)
  }

  /** Ends a session at the service without touching the kept one. */
  async revoke(session: AuthSession): Promise<void> {
    await this.request('/auth/v1/logout', { method: 'POST', token: session.access_token })
  }

  dispose(): void {
    if (this.refreshTimer !== null) clearTimeout(this.refreshTimer)
    this.refreshTimer = null
    this.listeners.clear()
  }

  // ---- data ----

  private async tokenFor(explicit?: AuthSession): Promise<string> {
    if (explicit) return explicit.access_token
    return (await this.getSession())?.access_token ?? this.publicKey
  }

  /** At most one row of a table, matching every filter (column = value). */
  async selectOne(
    table: string,
    columns: string,
    filters: Record<string, string>,
    as?: AuthSession,
  ): Promise<Record<string, unknown> | null> {
    const params = new URLSearchParams({ select: columns, ...filters, limit: '1' })
    const rows = await this.request(`/rest/v1/${encodeURIComponent(table)}?${params}`, { token: await this.tokenFor(as) })
    if (!Array.isArray(rows)) throw new AccountError('The service answered a table read without rows')
    return (rows[0] as Record<string, unknown> | undefined) ?? null
  }

  /** Inserts the row, or updates the one with the same value in `onConflict`. */
  async upsert(table: string, row: Record<string, unknown>, onConflict: string, as?: AuthSession): Promise<void> {
    await this.request(`/rest/v1/${encodeURIComponent(table)}?on_conflict=${encodeURIComponent(onConflict)}`, {
      method: 'POST',
      body: row,
      token: await this.tokenFor(as),
      headers: { prefer: 'resolution=merge-duplicates' },
    })
  }

  /** Calls a server function; a refusal rejects with an AccountError whose body is the answer. */
  async invokeFunction(name: string, body: unknown): Promise<unknown> {
    return this.request(`/functions/v1/${encodeURIComponent(name)}`, { method: 'POST', body, token: await this.tokenFor() })
  }
}
