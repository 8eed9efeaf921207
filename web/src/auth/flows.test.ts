import { initTranslations } from '../i18n/i18n'
import { AccountClient } from './accountClient'
import { callbackParams, createAuthFlows, flowTexts, withoutEmails, type AuthFlows } from './flows'
import { createTokenBridge } from './host'
import { configFor, fakeHost, jwtSubject, providerRedirect, startStandin, type Standin } from './testing'

let standin: Standin
const password = 'correct horse'

beforeAll(async () => {
  await initTranslations('en')
  standin = await startStandin()
})
afterAll(() => standin.stop())

interface Rig {
  flows: AuthFlows
  client: AccountClient
  host: ReturnType<typeof fakeHost>
  waits: number[]
}

let rig: Rig

function makeRig(options: Parameters<typeof fakeHost>[0] = {}): Rig {
  const host = fakeHost(options)
  const client = new AccountClient({ url: standin.url, publicKey: standin.publicKey, storage: localStorage })
  const waits: number[] = []
  const flows = createAuthFlows({
    config: configFor(standin),
    client,
    bridge: createTokenBridge(host.host),
    support: host.host.support,
    openWithSystem: (url) => host.host.openWithSystem(url),
    callbackUrl: 'brevin://auth-callback',
    wait: async (ms) => void waits.push(ms),
  })
  return { flows, client, host, waits }
}

async function user(email: string, extra: Record<string, unknown> = {}) {
  return standin.control<{ id: string }>('/users', { email, password, ...extra })
}

beforeEach(async () => {
  localStorage.clear()
  await standin.control('/reset', {})
  await standin.control('/config', { confirmEmail: false, recoveryCodeTtlMs: 600_000, recoveryAttempts: 5 })
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  rig = makeRig()
})

afterEach(() => {
  // Whatever a flow went through, no e-mail address reached the support log.
  expect(JSON.stringify(rig.host.state.events)).not.toMatch(/@/)
  vi.restoreAllMocks()
})

const events = () => rig.host.state.events.map((e) => `${e.level} ${e.event}${e.code ? ` ${e.code}` : ''}`)
const activeSessions = async () => (await standin.control<{ activeSessions: number }>('/state')).activeSessions

describe('password sign-in', () => {
  it('hands the token to the host before the user, and keeps the session', async () => {
    const { id } = await user('ada@example.com')
    const result = await rig.flows.loginWithEmail('ada@example.com', password)
    expect(result.user.id).toBe(id)
    expect(jwtSubject(result.session.access_token)).toBe(id)
    expect(rig.host.state.calls).toEqual(['store_auth_token', `set_active_user:${id}`])
    expect(rig.host.state.activeUser).toBe(id)
    expect(await rig.client.getSession()).toMatchObject({ user: { id } })
    expect(events()).toEqual(['INFO auth.login_success'])
  })

  it('signs in over a stale token of someone else, since the new token goes first', async () => {
    const other = await user('old@example.com')
    const first = await rig.flows.loginWithEmail('old@example.com', password)
    const { id } = await user('new@example.com')
    const next = makeRig({ storedToken: first.session.access_token })
    await next.flows.loginWithEmail('new@example.com', password)
    expect(other.id).not.toBe(id)
    expect(next.host.state.activeUser).toBe(id)
    rig = next
  })

  const refusals: { name: string; setup: () => Promise<unknown>; password?: string; text: string; event: string }[] = [
    { name: 'wrong password', setup: () => user('ada@example.com'), password: 'nope', text: 'Invalid login credentials', event: 'ERROR auth.login_failed AUTH_001' },
    { name: 'unconfirmed e-mail', setup: () => user('ada@example.com', { confirmed: false }), text: 'Email not confirmed', event: 'ERROR auth.login_failed AUTH_001' },
    {
      name: 'account disabled at the service',
      setup: async () => {
        await user('ada@example.com')
        await standin.control('/users/disable', { email: 'ada@example.com' })
      },
      text: 'Your account access has been disabled. Please contact support for more information.',
      event: 'WARNING auth.login_failed AUTH_001',
    },
    {
      name: 'account disabled in its profile row only',
      setup: async () => {
        await user('ada@example.com')
        await standin.control('/users/disable', { email: 'ada@example.com', where: 'profile' })
      },
      text: 'Your account access has been disabled. Please contact support for more information.',
      event: 'WARNING auth.login_failed AUTH_001',
    },
    {
      name: 'disabled flag unreadable',
      setup: async () => {
        await user('ada@example.com')
        await standin.control('/faults', { profilesRead: 500 })
      },
      text: flowTexts.accountStatusUnavailable,
      event: 'ERROR auth.login_failed AUTH_001',
    },
  ]
  it.each(refusals)('refuses: $name, and tells the host nothing', async ({ setup, password: given, text, event }) => {
    await setup()
    await expect(rig.flows.loginWithEmail('ada@example.com', given ?? password)).rejects.toThrow(text)
    expect(rig.host.state.calls).toEqual([])
    expect(await rig.client.getSession()).toBeNull()
    expect(events()).toEqual([event])
    // A session the service had opened is closed again.
    expect(await activeSessions()).toBe(0)
  })

  it('fails with the host\'s text when the token cannot be stored, and keeps no session', async () => {
    await user('ada@example.com')
    rig = makeRig({ failStore: true })
    await expect(rig.flows.loginWithEmail('ada@example.com', password)).rejects.toBe('Failed to store token: keyring locked')
    expect(rig.host.state.activeUser).toBeNull()
    expect(await rig.client.getSession()).toBeNull()
    expect(await activeSessions()).toBe(0)
  })

  it('refuses every flow when no service is configured', async () => {
    const host = fakeHost()
    const flows = createAuthFlows({
      config: configFor(null),
      client: null,
      bridge: createTokenBridge(host.host),
      support: host.host.support,
      openWithSystem: async () => {},
      callbackUrl: 'brevin://auth-callback',
    })
    const text = 'Authentication is not configured. Please contact the administrator.'
    await expect(flows.loginWithEmail('a@b.co', 'x')).rejects.toThrow(text)
    await expect(flows.startOAuthLogin('google')).rejects.toThrow(text)
    await expect(flows.registerWithEmail('a@b.co', 'xxxxxx', '', null)).rejects.toThrow(text)
    expect(host.state.events.map((e) => e.context?.reason)).toEqual(['auth_not_configured', 'auth_not_configured', 'auth_not_configured'])
  })
})

describe('sign-up', () => {
  it('signs in at once without confirmation and writes the profile row with the country', async () => {
    const result = await rig.flows.registerWithEmail('ada@example.com', password, 'Ada L', 'Norway')
    expect(result.needsEmailConfirmation).toBe(false)
    const id = result.user!.id
    expect(rig.host.state.calls).toEqual(['store_auth_token', `set_active_user:${id}`])
    expect(rig.waits).toEqual([1000])
    const state = await standin.control<{ users: { id: string; user_metadata: object }[]; profiles: object[] }>('/state')
    expect(state.users[0].user_metadata).toEqual({ full_name: 'Ada L', country: 'Norway' })
    expect(state.profiles).toEqual([{ id, email: 'ada@example.com', full_name: 'Ada L', country: 'Norway', is_disabled: false }])
    expect(events()).toEqual(['INFO auth.register_success'])
  })

  it('awaits confirmation: stores nothing with the host, and the mailed link lets the user in', async () => {
    await standin.control('/config', { confirmEmail: true })
    const result = await rig.flows.registerWithEmail('ada@example.com', password, '', 'Norway')
    expect(result).toMatchObject({ needsEmailConfirmation: true, session: null })
    expect(rig.host.state.calls).toEqual([])
    expect(events()).toEqual(['INFO auth.register_pending_confirmation'])
    await expect(rig.flows.loginWithEmail('ada@example.com', password)).rejects.toThrow('Email not confirmed')
    const mail = await standin.mail('ada@example.com')
    expect(mail?.kind).toBe('confirm')
    expect((await fetch(mail!.link!)).status).toBe(200)
    await expect(rig.flows.loginWithEmail('ada@example.com', password)).resolves.toMatchObject({ user: { id: result.user!.id } })
    const state = await standin.control<{ users: { user_metadata: object }[]; profiles: object[] }>('/state')
    expect(state.users[0].user_metadata).toEqual({ full_name: '', country: 'Norway' })
  })

  it('sends empty metadata and writes no row without a country', async () => {
    await rig.flows.registerWithEmail('ada@example.com', password, '', null)
    const state = await standin.control<{ users: { user_metadata: object }[]; profiles: object[] }>('/state')
    expect(state.users[0].user_metadata).toEqual({ full_name: '', country: '' })
    expect(state.profiles).toEqual([])
    expect(rig.waits).toEqual([])
  })

  it('passes the service\'s refusal through as the user-facing text', async () => {
    await user('ada@example.com')
    await expect(rig.flows.registerWithEmail('ada@example.com', password, '', null)).rejects.toThrow('User already registered')
    expect(events()).toEqual(['ERROR auth.register_failed AUTH_003'])
  })
})

describe('password recovery', () => {
  const code = async () => (await standin.mail('ada@example.com'))!.code!
  const wrong = (right: string) => String((Number(right) + 1) % 1_000_000).padStart(6, '0')

  beforeEach(() => user('ada@example.com'))

  it('sets the new password with the mailed code', async () => {
    await rig.flows.requestRecoveryCode('ada@example.com')
    const right = await code()
    expect(right).toMatch(/^\d{6}$/)
    await expect(rig.flows.confirmRecoveryCode('ada@example.com', wrong(right), 'brand new')).rejects.toThrow(
      'Invalid or expired recovery code',
    )
    await rig.flows.confirmRecoveryCode('ada@example.com', right, 'brand new')
    await expect(rig.flows.loginWithEmail('ada@example.com', password)).rejects.toThrow('Invalid login credentials')
    await expect(rig.flows.loginWithEmail('ada@example.com', 'brand new')).resolves.toBeTruthy()
    // A used code is gone.
    await expect(rig.flows.confirmRecoveryCode('ada@example.com', right, 'other one')).rejects.toThrow('Invalid or expired')
  })

  it('gives up after too many wrong codes, even for the right one afterwards', async () => {
    await standin.control('/config', { recoveryAttempts: 3 })
    await rig.flows.requestRecoveryCode('ada@example.com')
    const right = await code()
    for (let i = 0; i < 2; i++)
      await expect(rig.flows.confirmRecoveryCode('ada@example.com', wrong(right), 'brand new')).rejects.toThrow('Invalid or expired')
    await expect(rig.flows.confirmRecoveryCode('ada@example.com', wrong(right), 'brand new')).rejects.toThrow(
      'Too many attempts. Please request a new recovery code.',
    )
    await expect(rig.flows.confirmRecoveryCode('ada@example.com', right, 'brand new')).rejects.toThrow('Invalid or expired')
  })

  it('refuses an expired code', async () => {
    await standin.control('/config', { recoveryCodeTtlMs: -1 })
    await rig.flows.requestRecoveryCode('ada@example.com')
    await expect(rig.flows.confirmRecoveryCode('ada@example.com', await code(), 'brand new')).rejects.toThrow('Invalid or expired')
  })

  it('answers an unknown address like a known one, and mails nothing', async () => {
    await rig.flows.requestRecoveryCode('nobody@example.com')
    expect(await standin.mail('nobody@example.com')).toBeNull()
  })
})

describe('account deletion and sign-out', () => {
  it('deletes the signed-in account; its password no longer works', async () => {
    await user('ada@example.com')
    await rig.flows.loginWithEmail('ada@example.com', password)
    await rig.flows.deleteAccountOnService()
    await rig.flows.logoutFromService()
    await expect(rig.flows.loginWithEmail('ada@example.com', password)).rejects.toThrow('Invalid login credentials')
  })

  it('refuses deletion without a session', async () => {
    await expect(rig.flows.deleteAccountOnService()).rejects.toThrow('You must be signed in to delete your account')
  })

  it('signs out: the user is cleared before the token, and a restore finds nobody', async () => {
    const { id } = await user('ada@example.com')
    await rig.flows.loginWithEmail('ada@example.com', password)
    rig.host.state.calls.length = 0
    await rig.flows.logoutFromService()
    expect(rig.host.state.calls).toEqual(['set_active_user:null', 'clear_auth_token'])
    expect(await activeSessions()).toBe(0)
    const again = makeRig()
    expect(await again.flows.restoreAuthSession()).toEqual({ user: null, session: null })
    expect(id).toBeTruthy()
  })

  it('restores a kept session in a new page and sends only the user id', async () => {
    const { id } = await user('ada@example.com')
    await rig.flows.loginWithEmail('ada@example.com', password)
    const page = makeRig({ storedToken: rig.host.state.token })
    const restored = await page.flows.restoreAuthSession()
    expect(restored.user?.id).toBe(id)
    expect(page.host.state.calls).toEqual([`set_active_user:${id}`])
  })
})

describe('browser sign-in', () => {
  async function start(provider: 'google' | 'azure' = 'google') {
    await rig.flows.startOAuthLogin(provider)
    return rig.host.state.opened.at(-1)!
  }

  it('opens the provider with PKCE, a random state and the provider\'s scopes', async () => {
    const google = new URL(await start('google'))
    const azure = new URL(await start('azure'))
    for (const url of [google, azure]) {
      expect(url.searchParams.get('code_challenge_method')).toBe('s256')
      expect(url.searchParams.get('code_challenge')).toMatch(/^[\w-]{43}$/)
      expect(url.searchParams.get('redirect_to')).toBe('brevin://auth-callback')
    }
    expect(google.searchParams.get('state')).not.toBe(azure.searchParams.get('state'))
    expect(google.searchParams.get('scopes')).toBe('email profile')
    expect(azure.searchParams.get('scopes')).toBe('email profile offline_access')
  })

  // The provider sends the code in the query; other senders may use the fragment.
  const shapes: { name: string; make: (redirect: string) => Promise<string> }[] = [
    { name: 'code and state in the query', make: async (r) => r },
    {
      name: 'code and state in the fragment',
      make: async (r) => `brevin://auth-callback#${new URL(r.replace('brevin://', 'https://x/')).searchParams}`,
    },
    {
      name: 'access token in the fragment, a code in the query',
      make: async (r) => {
        const state = new URL(r.replace('brevin://', 'https://x/')).searchParams.get('state')
        const other = makeRig()
        const { session } = await other.flows.loginWithEmail('ada@example.com', password)
        return `brevin://auth-callback?code=bogus#access_token=${session.access_token}&refresh_token=${session.refresh_token}&state=${state}`
      },
    },
  ]
  it.each(shapes)('completes a callback with $name', async ({ make }) => {
    const { id } = await user('ada@example.com')
    const redirect = await providerRedirect(await start(), 'ada@example.com')
    const result = await rig.flows.completeOAuthLogin(await make(redirect))
    expect(result.user.id).toBe(id)
    expect(rig.host.state.calls).toEqual(['store_auth_token', `set_active_user:${id}`])
    expect(jwtSubject(rig.host.state.token!)).toBe(id)
  })

  it('creates the account of a first-time provider user', async () => {
    const result = await rig.flows.completeOAuthLogin(await providerRedirect(await start('azure'), 'new@example.com'))
    expect(result.user.email).toBe('new@example.com')
  })

  const refused: { name: string; url: (redirect: string) => string; text: string }[] = [
    { name: 'without a state', url: (r) => r.replace(/[?&]state=[^&]*/, ''), text: flowTexts.oauthStateMismatch },
    { name: 'with another state', url: (r) => r.replace(/state=[^&]*/, 'state=forged'), text: flowTexts.oauthStateMismatch },
  ]
  it.each(refused)('refuses a callback $name and keeps waiting for the right one', async ({ url, text }) => {
    await user('ada@example.com')
    const redirect = await providerRedirect(await start(), 'ada@example.com')
    expect(rig.flows.oauthCallbackStatus(url(redirect))).toBe('state-mismatch')
    await expect(rig.flows.completeOAuthLogin(url(redirect))).rejects.toThrow(text)
    expect(rig.host.state.calls).toEqual([])
    await expect(rig.flows.completeOAuthLogin(redirect)).resolves.toBeTruthy()
  })

  it('refuses a callback when no sign-in is pending, and a second use of the same link', async () => {
    await user('ada@example.com')
    const stray = await providerRedirect(await start(), 'ada@example.com')
    const fresh = makeRig()
    expect(fresh.flows.oauthCallbackStatus(stray)).toBe('none-pending')
    await expect(fresh.flows.completeOAuthLogin(stray)).rejects.toThrow(flowTexts.oauthNotPending)
    expect(fresh.host.state.calls).toEqual([])
    await rig.flows.completeOAuthLogin(stray)
    await expect(rig.flows.completeOAuthLogin(stray)).rejects.toThrow(flowTexts.oauthNotPending)
  })

  it('ends an abandoned sign-in: its callback is refused afterwards', async () => {
    await user('ada@example.com')
    const redirect = await providerRedirect(await start(), 'ada@example.com')
    rig.flows.abandonOAuthLogin()
    await expect(rig.flows.completeOAuthLogin(redirect)).rejects.toThrow(flowTexts.oauthNotPending)
  })

  it('fails with the provider\'s error text, or its code when no text came', async () => {
    const cancelled = await providerRedirect(await start(), 'ada@example.com', 'cancel')
    await expect(rig.flows.completeOAuthLogin(cancelled)).rejects.toThrow('The user cancelled the sign-in')
    const state = new URL((await start()).replace('http://', 'https://')).searchParams.get('state')
    await expect(rig.flows.completeOAuthLogin(`quorvane://auth-callback#error=access_denied&state=${state}`)).rejects.toThrow(
      'access_denied',
    )
  })

  it('fails when the callback carries neither a token nor a code', async () => {
    const state = new URL(await start()).searchParams.get('state')
    await expect(rig.flows.completeOAuthLogin(`brevin://auth-callback?state=${state}`)).rejects.toThrow(flowTexts.missingCredentials)
  })

  it('refuses a disabled account at the callback and stores nothing', async () => {
    await user('ada@example.com')
    await standin.control('/users/disable', { email: 'ada@example.com', where: 'profile' })
    const redirect = await providerRedirect(await start(), 'ada@example.com')
    await expect(rig.flows.completeOAuthLogin(redirect)).rejects.toThrow('Your account access has been disabled')
    expect(rig.host.state.calls).toEqual([])
    expect(events()).toContain('WARNING auth.oauth_login_failed AUTH_002')
  })
})

describe('callback parameters and support texts', () => {
  const cases: [string, Partial<ReturnType<typeof callbackParams>>][] = [
    ['brevin://auth-callback?code=q#code=f', { code: 'q' }],
    ['brevin://auth-callback#code=f', { code: 'f' }],
    ['brevin://auth-callback?access_token=q#access_token=f', { accessToken: 'f' }],
    ['brevin://auth-callback?error=x&error_description=Nope%20now', { error: 'x', errorDescription: 'Nope now' }],
    ['brevin://auth-callback?state=q#state=f', { state: 'f' }],
  ]
  it.each(cases)('%s', (url, expected) => expect(callbackParams(url)).toMatchObject(expected))

  it.each([
    ['User ada.l+x@mail.example.org already registered', 'User [email] already registered'],
    ['<bob@example.com> and carol@x.io', '<[email]> and [email]'],
    ['no address here', 'no address here'],
  ])('scrubs e-mail addresses: %s', (text, expected) => expect(withoutEmails(text)).toBe(expected))
})
