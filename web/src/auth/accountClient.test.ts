import { AccountClient, AccountError, type AuthChangeEvent } from './accountClient'
import type { AuthSession } from './AuthContext'
import { createAuthServices } from './services'
import { configFor, fakeHost, providerRedirect, startStandin, type Standin } from './testing'

let standin: Standin
const password = 'correct horse'

beforeAll(async () => {
  standin = await startStandin()
})
afterAll(() => standin.stop())

beforeEach(async () => {
  localStorage.clear()
  await standin.control('/reset', {})
  await standin.control('/config', { accessTokenTtl: 3600 })
  await standin.control('/users', { email: 'ada@example.com', password })
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const newClient = () => new AccountClient({ url: standin.url, publicKey: standin.publicKey, storage: localStorage })

async function signedIn(client = newClient()) {
  const session = await client.signInWithPassword('ada@example.com', password)
  client.commitSession(session)
  return { client, session }
}

function record(client: AccountClient) {
  const seen: AuthChangeEvent[] = []
  client.onAuthStateChange((event) => seen.push(event))
  return seen
}

async function raw(path: string, init: { method?: string; token?: string; body?: unknown; apikey?: boolean } = {}) {
  const headers: Record<string, string> = { 'content-type': 'application/json' }
  if (init.apikey !== false) headers.apikey = standin.publicKey
  headers.authorization = `Bearer ${init.token ?? standin.publicKey}`
  const response = await fetch(`${standin.url}${path}`, {
    method: init.method ?? 'GET',
    headers,
    body: init.body === undefined ? undefined : JSON.stringify(init.body),
  })
  return { status: response.status, body: await response.json().catch(() => null) }
}

describe('kept session', () => {
  it('survives a new page through local storage', async () => {
    const { session } = await signedIn()
    const later = newClient()
    expect((await later.getSession())?.user.id).toBe(session.user.id)
  })

  it('refreshes an expiring session once, with a rotated refresh token; the old one is refused', async () => {
    await standin.control('/config', { accessTokenTtl: 30 })
    // The refresh timer stays still; getSession alone must notice the expiry.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const { client, session } = await signedIn()
    await standin.control('/config', { accessTokenTtl: 3600 })
    const seen = record(client)
    const [next, same] = await Promise.all([client.getSession(), client.getSession()])
    expect(seen).toEqual(['TOKEN_REFRESHED'])
    expect(same).toEqual(next)
    expect(next!.refresh_token).not.toBe(session.refresh_token)
    expect(next!.access_token).not.toBe(session.access_token)
    const replay = await raw('/auth/v1/token?grant_type=refresh_token', { method: 'POST', body: { refresh_token: session.refresh_token } })
    expect(replay.status).toBe(400)
    // A replayed token ends the whole session, also for the current holder.
    await expect(client.refreshSession()).resolves.toBeNull()
    expect(await client.getSession()).toBeNull()
    client.dispose()
  })

  it('ends the session when refresh is refused for a disabled account', async () => {
    const { client } = await signedIn()
    const seen = record(client)
    await standin.control('/users/disable', { email: 'ada@example.com' })
    expect(await client.refreshSession()).toBeNull()
    expect(seen).toEqual(['SIGNED_OUT'])
    expect(await newClient().getSession()).toBeNull()
    client.dispose()
  })

  it('keeps the session while the service cannot be reached, and refreshes on the timer', async () => {
    await standin.control('/config', { accessTokenTtl: 30 })
    let reachable = false
    const client = new AccountClient({
      url: standin.url,
      publicKey: standin.publicKey,
      storage: localStorage,
      fetch: (input, init) => (reachable ? fetch(input, init) : Promise.reject(new TypeError('fetch failed'))),
    })
    reachable = true
    const session = await client.signInWithPassword('ada@example.com', password)
    reachable = false
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    client.commitSession(session)
    const seen = record(client)
    expect(await client.getSession()).toEqual(session)
    reachable = true
    const refreshed = new Promise<void>((resolve) => client.onAuthStateChange((e) => e === 'TOKEN_REFRESHED' && resolve()))
    await vi.advanceTimersByTimeAsync(30_000)
    await refreshed
    expect(seen).toEqual(['TOKEN_REFRESHED'])
    client.dispose()
  })

  it.each([
    ['a lifetime shorter than the refresh margin', 30, 0],
    ['a clock an hour ahead of the service', 3600, 3_600_000],
  ])('does not refresh over and over with %s', async (_, ttl, clockAhead) => {
    await standin.control('/config', { accessTokenTtl: ttl })
    const refreshes: number[] = []
    const client = new AccountClient({
      url: standin.url,
      publicKey: standin.publicKey,
      storage: localStorage,
      now: () => Date.now() + clockAhead,
      fetch: (input, init) => {
        if (String(input).includes('grant_type=refresh_token')) refreshes.push(Date.now())
        return fetch(input, init)
      },
    })
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const refreshed = new Promise<void>((resolve) => client.onAuthStateChange((e) => e === 'TOKEN_REFRESHED' && resolve()))
    client.commitSession(await client.signInWithPassword('ada@example.com', password))
    // Every new token looks about to expire as well; the next refresh still waits.
    await vi.advanceTimersByTimeAsync(15_000)
    await refreshed
    expect(refreshes).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1_000)
    expect(refreshes).toHaveLength(1)
    client.dispose()
  })

  it('signs out here even when the service is gone', async () => {
    const { client } = await signedIn()
    const seen = record(client)
    await standin.stop()
    await expect(client.signOut()).rejects.toBeInstanceOf(AccountError)
    expect(seen).toEqual(['SIGNED_OUT'])
    expect(await client.getSession()).toBeNull()
    standin = await startStandin()
    await standin.control('/users', { email: 'ada@example.com', password })
  })
})

describe('table and function rules of the service', () => {
  let session: AuthSession
  beforeEach(async () => {
    session = (await signedIn()).session
  })

  it('writes a profile row only with a session, for the caller\'s own id', async () => {
    const own = { id: session.user.id, email: 'ada@example.com', country: 'Norway' }
    const cases: [string, Parameters<typeof raw>[1], number][] = [
      ['no session', { method: 'POST', body: own }, 401],
      ['someone else\'s id', { method: 'POST', body: { ...own, id: crypto.randomUUID() }, token: session.access_token }, 403],
      ['is_disabled', { method: 'POST', body: { ...own, is_disabled: false }, token: session.access_token }, 403],
      ['own row', { method: 'POST', body: own, token: session.access_token }, 201],
    ]
    for (const [name, init, status] of cases)
      expect([name, (await raw('/rest/v1/profiles?on_conflict=id', init)).status]).toEqual([name, status])
  })

  it('shows a user only their own profile row', async () => {
    await standin.control('/users', { email: 'bob@example.com', password, profile: { country: 'Chile' } })
    const bob = await newClient().signInWithPassword('bob@example.com', password)
    const client = newClient()
    expect(await client.selectOne('profiles', 'country', { id: bob.user.id }, session)).toBeNull()
    expect(await client.selectOne('profiles', 'country', { id: bob.user.id }, bob)).toEqual({ country: 'Chile' })
  })

  it('answers app_settings only when signed in', async () => {
    await standin.control('/app-settings', { key: 'hf_token', value: 'hf_secret' })
    expect((await raw('/rest/v1/app_settings?select=value&key=hf_token&limit=1')).status).toBe(401)
    const host = fakeHost().host
    const signedInServices = createAuthServices(configFor(standin), host, { storage: localStorage })
    expect(await signedInServices.fetchHfToken()).toBe('hf_secret')
    localStorage.clear()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(await createAuthServices(configFor(standin), host, { storage: localStorage }).fetchHfToken()).toBeNull()
  })

  it('answers null rather than an empty token', async () => {
    const services = createAuthServices(configFor(standin), fakeHost().host, { storage: localStorage })
    expect(await services.fetchHfToken()).toBeNull()
    await standin.control('/app-settings', { key: 'hf_token', value: '' })
    expect(await services.fetchHfToken()).toBeNull()
  })

  it('refuses calls without the public client key', async () => {
    expect((await raw('/auth/v1/user', { token: session.access_token, apikey: false })).status).toBe(401)
  })

  it('exchanges a code only with the verifier of its challenge, once', async () => {
    const client = newClient()
    const redirect = await providerRedirect(await client.startOAuth('google', { redirectTo: 'brevin://auth-callback', scopes: 'email' }), 'ada@example.com')
    const code = new URL(redirect.replace('brevin://', 'https://x/')).searchParams.get('code')!
    const wrong = await raw('/auth/v1/token?grant_type=pkce', { method: 'POST', body: { auth_code: code, code_verifier: 'x'.repeat(64) } })
    expect(wrong.status).toBe(400)
    // The failed attempt used the code up.
    const { verifier } = client.takeOAuthPending(new URL(redirect.replace('brevin://', 'https://x/')).searchParams.get('state'))
    await expect(client.exchangeCode(code, verifier!)).rejects.toThrow('Invalid or expired authorization code')
  })

  it('sends a redirect only to the app\'s own callback addresses', async () => {
    const client = newClient()
    const url = new URL(await client.startOAuth('google', { redirectTo: 'https://evil.example/steal', scopes: 'email' }))
    url.searchParams.set('login_hint', 'ada@example.com')
    expect((await fetch(url, { redirect: 'manual' })).status).toBe(400)
  })

  it('answers a page of a foreign origin with nothing', async () => {
    const response = await fetch(`${standin.url}/auth/v1/signup`, {
      method: 'POST',
      headers: { origin: 'https://evil.example', apikey: standin.publicKey, 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'x@example.com', password }),
    })
    expect(response.status).toBe(403)
    expect(response.headers.get('access-control-allow-origin')).toBeNull()
    const preflight = await fetch(`${standin.url}/auth/v1/signup`, { method: 'OPTIONS', headers: { origin: 'app://localhost' } })
    expect(preflight.headers.get('access-control-allow-origin')).toBe('app://localhost')
  })

  it('takes support tickets only from signed-in users', async () => {
    const ticket = { type: 'issue', message: 'It broke' }
    expect((await raw('/functions/v1/send-support-ticket', { method: 'POST', body: ticket })).status).toBe(401)
    const client = newClient()
    await expect(client.invokeFunction('send-support-ticket', ticket)).resolves.toEqual({ success: true })
    expect((await standin.control<{ tickets: unknown[] }>('/state')).tickets).toHaveLength(1)
  })
})
