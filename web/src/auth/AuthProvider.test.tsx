import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { initTranslations } from '../i18n/i18n'
import { LanguageProvider } from '../i18n/LanguageProvider'
import { LanguageSelector } from '../i18n/LanguageSelector'
import { AuthProvider, oauthFocusGraceMs, oauthTimeoutMs, useAuth, type AuthContextValue } from './AuthContext'
import { flowTexts } from './flows'
import { createAuthServices, type AuthServices } from './services'
import { configFor, fakeHost, providerRedirect, startStandin, type Standin } from './testing'

let standin: Standin
const password = 'correct horse'

beforeAll(async () => {
  await initTranslations('en')
  standin = await startStandin()
})
afterAll(() => standin.stop())

let auth: AuthContextValue
let lines: string[]

// Keeps the latest context and every loading line shown, in order.
function Probe() {
  auth = useAuth()
  const line = auth.isLoading ? (auth.loadingMessage ?? '') : ''
  if (line && lines.at(-1) !== line) lines.push(line)
  return <output>{auth.user?.id ?? 'nobody'}</output>
}

interface Rig {
  services: AuthServices
  host: ReturnType<typeof fakeHost>
}

function rig(options: { configured?: boolean; storedToken?: string | null; fetch?: typeof fetch } = {}): Rig {
  const host = fakeHost({ storedToken: options.storedToken })
  const config = options.configured === false ? configFor(null) : configFor(standin)
  return { host, services: createAuthServices(config, host.host, { fetch: options.fetch, storage: localStorage, wait: async () => {} }) }
}

async function mount(r: Rig) {
  render(
    <AuthProvider services={r.services}>
      <Probe />
    </AuthProvider>,
  )
  await settle(() => !auth.isLoading)
}

// Lets real network answers arrive, also while timers are fake.
async function settle(done: () => boolean) {
  for (let i = 0; i < 2000 && !done(); i++) await act(() => new Promise<void>((resolve) => setImmediate(resolve)))
  expect(done()).toBe(true)
}

const names = (r: Rig) => r.host.state.events.map((e) => e.event)

beforeEach(async () => {
  localStorage.clear()
  lines = []
  await standin.control('/reset', {})
  await standin.control('/users', { email: 'ada@example.com', password })
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('session start', () => {
  it('offline: clears a stale token first, then signs in the offline user, asking nothing outside', async () => {
    const stale = (await rig().services.client!.signInWithPassword('ada@example.com', password)).access_token
    const fetchSpy = vi.spyOn(globalThis, 'fetch')
    const r = rig({ configured: false, storedToken: stale })
    await mount(r)
    expect(r.host.state.calls).toEqual(['clear_auth_token', 'set_active_user:offline-user'])
    expect(auth).toMatchObject({ isAuthenticated: true, user: { id: 'offline-user' }, error: null })
    expect(r.host.state.urlHandlers).toHaveLength(0)
    expect(names(r)).toEqual(['auth.offline_mode_enabled'])
    expect(fetchSpy).not.toHaveBeenCalled()
  })

  it('restores a kept session and tells the host the user', async () => {
    const first = rig()
    await mount(first)
    await act(() => auth.login('ada@example.com', password))
    const id = auth.user!.id
    const r = rig({ storedToken: first.host.state.token })
    await mount(r)
    expect(auth.user?.id).toBe(id)
    expect(r.host.state.calls).toEqual([`set_active_user:${id}`])
    expect(names(r)).toEqual(['auth.session_restored'])
  })

  it('shows the failure of a start the host refuses', async () => {
    const first = rig()
    await mount(first)
    await act(() => auth.login('ada@example.com', password))
    // The host holds someone else's token, so it refuses the restored user.
    await standin.control('/users', { email: 'bob@example.com', password })
    const bob = await first.services.client!.signInWithPassword('bob@example.com', password)
    const r = rig({ storedToken: bob.access_token })
    await mount(r)
    expect(auth).toMatchObject({ user: null, error: 'Active user does not match authenticated token subject' })
    expect(r.host.state.events.at(-1)).toMatchObject({ event: 'auth.initialize_failed', code: 'AUTH_000' })
  })

  it('is not run again by a language change', async () => {
    const r = rig()
    render(
      <LanguageProvider host={{ readSavedLanguage: async () => 'en', getSystemLocale: async () => 'en', saveLanguage: async () => {} }}>
        <AuthProvider services={r.services}>
          <Probe />
          <LanguageSelector />
        </AuthProvider>
      </LanguageProvider>,
    )
    await screen.findByRole('combobox')
    await settle(() => !auth.isLoading)
    const before = [...r.host.state.calls]
    await userEvent.selectOptions(screen.getByRole('combobox'), 'de')
    expect(r.host.state.calls).toEqual(before)
    expect(auth.isLoading).toBe(false)
    await act(() => initTranslations('en'))
  })
})

describe('operations', () => {
  it('signs in with the loading lines in order', async () => {
    // The connectivity probe waits until the test has seen its line.
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    const r = rig({ fetch: async (input, init) => (init?.method === 'HEAD' ? gate.then(() => new Response(null)) : fetch(input, init)) })
    await mount(r)
    const done = auth.login('ada@example.com', password)
    await settle(() => auth.loadingMessage === 'Checking connection...')
    release()
    await settle(() => auth.isAuthenticated && !auth.isLoading)
    await act(() => done)
    expect(lines).toEqual(['Loading your workspace...', 'Checking connection...', 'Logging in...'])
    expect(auth.isAuthenticated).toBe(true)
    expect(r.host.state.activeUser).toBe(auth.user!.id)
  })

  it('refuses to sign in while offline without asking the service to sign in', async () => {
    const asked: string[] = []
    const r = rig({
      fetch: async (input, init) => {
        asked.push(`${init?.method ?? 'GET'} ${String(input)}`)
        throw new TypeError('fetch failed')
      },
    })
    await mount(r)
    await act(() => expect(auth.login('ada@example.com', password)).rejects.toThrow())
    expect(auth.error).toBe('Unable to sign in. Please check your internet connection and try again.')
    expect(asked.every((a) => a.startsWith('HEAD '))).toBe(true)
    expect(r.host.state.events.at(-1)).toMatchObject({
      event: 'auth.login_failed',
      context: { reason: 'Unable to sign in. Please check your internet connection and try again.' },
    })
  })

  it.each([
    ['login', 'Unable to sign in. Please check your internet connection and try again.'],
    ['register', 'Unable to create account. Please check your internet connection and try again.'],
  ] as const)('keeps the offline text of a %s that lost the connection after the probe', async (operation, text) => {
    let probes = 0
    const r = rig({
      fetch: async (_input, init) => {
        if (init?.method !== 'HEAD') throw new TypeError('net::ERR_INTERNET_DISCONNECTED')
        probes++
        return new Response(null)
      },
    })
    await mount(r)
    const run = () => (operation === 'login' ? auth.login('ada@example.com', password) : auth.register('bo@example.com', password, 'Bo'))
    await act(() => expect(run()).rejects.toThrow())
    expect(auth.error).toBe(text)
    // The next attempt probes afresh instead of trusting the remembered "online".
    const before = probes
    await act(() => expect(run()).rejects.toThrow())
    expect(probes).toBeGreaterThan(before)
  })

  it.each([
    ['a wrong password', () => auth.login('ada@example.com', 'wrong-password'), ['ERROR auth.login_failed'], 'Invalid login credentials'],
    ['a disabled account', () => auth.login('ada@example.com', password), ['WARNING auth.login_failed'], 'Your account access has been disabled. Please contact support for more information.'],
    ['a taken address', () => auth.register('ada@example.com', password, 'Ada'), ['ERROR auth.register_failed'], null],
    ['a sign-in', () => auth.login('ada@example.com', password), ['INFO auth.login_success'], null],
  ] as const)('writes one outcome event for %s', async (name, run, expected, text) => {
    if (name === 'a disabled account') await standin.control('/users/disable', { email: 'ada@example.com' })
    const r = rig()
    await mount(r)
    const before = r.host.state.events.length
    await act(() => run().catch(() => {}))
    const outcomes = r.host.state.events
      .slice(before)
      .filter((e) => /^auth\.(login|register)_/.test(e.event))
      .map((e) => `${e.level} ${e.event}`)
    expect(outcomes).toEqual(expected)
    if (text) expect(auth.error).toBe(text)
  })

  it('shows the refusal of a disabled account and stays signed out', async () => {
    await standin.control('/users/disable', { email: 'ada@example.com' })
    const r = rig()
    await mount(r)
    await act(() => expect(auth.login('ada@example.com', password)).rejects.toThrow())
    expect(auth).toMatchObject({
      isAuthenticated: false,
      error: 'Your account access has been disabled. Please contact support for more information.',
    })
  })

  it('hands a refreshed token to the host', async () => {
    const r = rig()
    await mount(r)
    await act(() => auth.login('ada@example.com', password))
    const before = r.host.state.token
    const refreshed = await act(() => r.services.client!.refreshSession())
    expect(refreshed!.access_token).not.toBe(before)
    await settle(() => r.host.state.token === refreshed!.access_token)
  })

  it('signs out and deletes', async () => {
    const r = rig()
    await mount(r)
    await act(() => auth.login('ada@example.com', password))
    await act(() => auth.logout())
    expect(auth.isAuthenticated).toBe(false)
    expect(r.host.state).toMatchObject({ activeUser: null, token: null })
    await act(() => auth.login('ada@example.com', password))
    await act(() => auth.deleteAccount())
    expect(auth.isAuthenticated).toBe(false)
    await act(() => expect(auth.login('ada@example.com', password)).rejects.toThrow())
    expect(auth.error).toBe('Invalid login credentials')
  })

  it('sets the recovery error and rethrows it', async () => {
    const r = rig()
    await mount(r)
    await act(() => expect(auth.confirmPasswordRecoveryCode('ada@example.com', '000000', 'brand new')).rejects.toThrow())
    expect(auth.error).toBe('Invalid or expired recovery code')
  })
})

describe('browser sign-in wait', () => {
  const callbackFor = async (r: Rig) => providerRedirect(r.host.state.opened.at(-1)!, 'ada@example.com')

  async function started() {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    const r = rig()
    await mount(r)
    await act(() => auth.loginWithOAuth('google'))
    expect(auth).toMatchObject({ isLoading: true, loadingMessage: 'Continue with Google...' })
    return r
  }

  it('times out after 120 s, and the late callback is refused', async () => {
    const r = await started()
    const late = await callbackFor(r)
    await act(() => vi.advanceTimersByTimeAsync(oauthTimeoutMs - 1))
    expect(auth.isLoading).toBe(true)
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(auth).toMatchObject({ isLoading: false, error: 'Sign-in timed out. Please try again.' })
    expect(r.host.state.events.at(-1)).toMatchObject({ event: 'auth.oauth_login_timeout', context: { provider: 'google' } })
    act(() => r.host.openUrls([late]))
    expect(auth).toMatchObject({ isLoading: false, isAuthenticated: false, error: flowTexts.oauthNotPending })
  })

  it('ignores a focus in the first 3 s, and ends as cancelled 3 s after a later focus', async () => {
    const r = await started()
    await act(() => vi.advanceTimersByTimeAsync(oauthFocusGraceMs))
    act(() => void window.dispatchEvent(new Event('focus')))
    await act(() => vi.advanceTimersByTimeAsync(oauthFocusGraceMs + 10))
    expect(auth.isLoading).toBe(true)
    await act(() => vi.advanceTimersByTimeAsync(1))
    act(() => void window.dispatchEvent(new Event('focus')))
    await act(() => vi.advanceTimersByTimeAsync(oauthFocusGraceMs - 1))
    expect(auth.isLoading).toBe(true)
    await act(() => vi.advanceTimersByTimeAsync(1))
    expect(auth).toMatchObject({ isLoading: false, error: 'Sign-in was cancelled. Please try again.' })
    expect(names(r).at(-1)).toBe('auth.oauth_login_cancelled')
  })

  it('lets a callback within 3 s of the focus win', async () => {
    const r = await started()
    const callback = await callbackFor(r)
    await act(() => vi.advanceTimersByTimeAsync(oauthFocusGraceMs + 1))
    act(() => void window.dispatchEvent(new Event('focus')))
    await act(() => vi.advanceTimersByTimeAsync(oauthFocusGraceMs - 1))
    act(() => r.host.openUrls([callback]))
    expect(auth.loadingMessage).toBe('Completing login...')
    await settle(() => !auth.isLoading)
    await act(() => vi.advanceTimersByTimeAsync(oauthTimeoutMs))
    expect(auth).toMatchObject({ isAuthenticated: true, error: null })
    const stored = r.host.state.calls.indexOf('store_auth_token')
    expect(r.host.state.calls.slice(stored, stored + 2)).toEqual(['store_auth_token', `set_active_user:${auth.user!.id}`])
  })

  it('leaves a waiting sign-in alone for a stray link, ignores other paths, and takes one of two copies', async () => {
    const r = await started()
    const callback = await callbackFor(r)
    act(() => r.host.openUrls([callback.replace(/state=[^&]*/, 'state=forged'), 'brevin://settings?x=1', 'https://example.com/auth-callback']))
    expect(auth).toMatchObject({ isLoading: true, loadingMessage: 'Continue with Google...', error: null })
    expect(r.host.state.events.filter((e) => e.event === 'auth.oauth_login_failed')).toHaveLength(1)
    act(() => r.host.openUrls([callback, callback.replace('brevin://', 'quorvane://')]))
    await settle(() => !auth.isLoading)
    expect(auth.isAuthenticated).toBe(true)
    expect(r.host.state.calls.filter((c) => c === 'store_auth_token')).toHaveLength(1)
  })

  it('shows the failure of a browser that cannot be opened, and drops the wait', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] })
    const r = rig()
    r.host.host.openWithSystem = async () => {
      throw 'Not allowed to open path'
    }
    await mount(r)
    await act(() => expect(auth.loginWithOAuth('azure')).rejects.toBe('Not allowed to open path'))
    expect(auth).toMatchObject({ isLoading: false, error: 'Not allowed to open path' })
    await act(() => vi.advanceTimersByTimeAsync(oauthTimeoutMs))
    expect(auth.error).toBe('Not allowed to open path')
  })

  it('carries on without deep links when the listener cannot be set up', async () => {
    const r = rig()
    r.host.state.listenFails = true
    await mount(r)
    await settle(() => names(r).includes('app.deep_link_listener_failed'))
    expect(r.host.state.events.find((e) => e.event === 'app.deep_link_listener_failed')?.code).toBeUndefined()
  })
})
