// The account flows: restore, password and browser sign-in, sign-up, sign-out,
// deletion and recovery. Each talks to the service, hands the token and then
// the user to the host when someone signs in, and writes its support events.
import { i18n } from '../i18n/i18n'
import { getUserFriendlyError, type ErrorContext } from '../kit/userFriendlyError'
import { AccountError, type AccountClient } from './accountClient'
import type { AuthSession, AuthUser, OAuthProvider } from './AuthContext'
import type { AuthConfig } from './config'
import type { SupportContext, SupportLog, TokenBridge } from './host'

export interface SignInResult {
  user: AuthUser
  session: AuthSession
}

export interface RegisterFlowResult {
  user: AuthUser | null
  session: AuthSession | null
  needsEmailConfirmation: boolean
}

export interface AuthFlows {
  restoreAuthSession(): Promise<{ user: AuthUser | null; session: AuthSession | null }>
  loginWithEmail(email: string, password: string): Promise<SignInResult>
  startOAuthLogin(provider: OAuthProvider): Promise<void>
  oauthCallbackStatus(url: string): 'ok' | 'none-pending' | 'state-mismatch'
  completeOAuthLogin(url: string): Promise<SignInResult>
  abandonOAuthLogin(): void
  registerWithEmail(email: string, password: string, fullName: string, country?: string | null): Promise<RegisterFlowResult>
  logoutFromService(): Promise<void>
  deleteAccountOnService(): Promise<void>
  requestRecoveryCode(email: string): Promise<void>
  confirmRecoveryCode(email: string, code: string, newPassword: string): Promise<void>
}

export interface FlowDeps {
  config: AuthConfig
  /** Absent when no service is configured. */
  client: AccountClient | null
  bridge: TokenBridge
  support: SupportLog
  openWithSystem(url: string): Promise<void>
  /** The app's own callback URL, e.g. "brevin://auth-callback". */
  callbackUrl: string
  wait?(ms: number): Promise<void>
}

export const oauthScopes: Record<OAuthProvider, string> = {
  google: 'email profile',
  azure: 'email profile offline_access',
}

// Fixed texts of the sign-in checks that keep strangers' links and disabled accounts out.
export const flowTexts = {
  accountStatusUnavailable: 'We could not check your account status. Please try again.',
  oauthNotPending: 'This sign-in link was not started from this app. Please sign in again.',
  oauthStateMismatch: 'This sign-in link does not match the sign-in started in this app. Please try again.',
  missingCredentials: 'No access token or authorization code received from OAuth callback',
  emptyCallback: 'OAuth login failed: Empty callback response',
  noOAuthSession: 'OAuth login failed: No user or session returned',
}

const emailLike = /[^\s@<>"'(),;:]+@[^\s@<>"'(),;:]+\.[^\s@<>"'(),;:]+/g

/** Support events never carry e-mail addresses, not even inside a service's error text. */
export function withoutEmails(text: string): string {
  return text.replace(emailLike, '[email]')
}

function scrub(context?: SupportContext): SupportContext | undefined {
  if (!context) return undefined
  const out: SupportContext = {}
  for (const [key, value] of Object.entries(context)) out[key] = typeof value === 'string' ? withoutEmails(value) : value
  return out
}

export function safeSupport(support: SupportLog): SupportLog {
  return {
    info: (event, message, context) => support.info(event, message, scrub(context)),
    warning: (event, message, context, code) => support.warning(event, message, scrub(context), code),
    error: (event, message, context, code) => support.error(event, message, scrub(context), code),
  }
}

/** The text of a thrown error or string; empty for anything else. */
export const messageOf = (error: unknown) =>
  error instanceof Error ? error.message : typeof error === 'string' ? error : ''

/** A failure whose message is already the text the user sees; `cause` keeps the raw error. */
export class FlowError extends Error {
  /** The flow has written this failure's support event, so the sign-in state writes none. */
  reported = false
  constructor(message: string, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause })
  }
}

function reportedFailure(message: string, cause?: unknown): FlowError {
  const error = new FlowError(message, cause)
  error.reported = true
  return error
}

/** True when the flow has already written the support event of this failure. */
export const reportedByFlow = (error: unknown) => error instanceof FlowError && error.reported

/** The ERROR events of the sign-in failures, written by the flows and by the sign-in state. */
export const failureEvents = {
  login: { event: 'auth.login_failed', message: 'Login attempt failed.', code: 'AUTH_001' },
  oauthStart: { event: 'auth.oauth_login_failed', message: 'OAuth login failed to start.', code: 'AUTH_002' },
  register: { event: 'auth.register_failed', message: 'Registration attempt failed.', code: 'AUTH_003' },
} as const

export function writeFailure(support: SupportLog, kind: keyof typeof failureEvents, context: SupportContext) {
  const { event, message, code } = failureEvents[kind]
  support.error(event, message, context, code)
}

/** Reads a deep link's parameters: fragment first, except `code`, which the query wins. */
export function callbackParams(url: string) {
  const rest = url.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
  const parsed = new URL(`https://callback.invalid/${rest}`)
  const query = parsed.searchParams
  const fragment = new URLSearchParams(parsed.hash.replace(/^#/, ''))
  const fragmentFirst = (name: string) => fragment.get(name) ?? query.get(name)
  return {
    accessToken: fragmentFirst('access_token'),
    refreshToken: fragmentFirst('refresh_token'),
    code: query.get('code') ?? fragment.get('code'),
    error: fragmentFirst('error'),
    errorDescription: fragmentFirst('error_description'),
    state: fragmentFirst('state'),
  }
}

/** The `error` text a failed server-function call carries, if any. */
export function serviceFunctionError(error: unknown): string | null {
  const body = error instanceof AccountError ? error.body : (error as { context?: unknown } | null)?.context
  let value: unknown = body
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value)
    } catch {
      value = null
    }
  }
  const field = value && typeof value === 'object' ? (value as { error?: unknown }).error : undefined
  if (field !== undefined && field !== null && field !== '') return String(field)
  const message = messageOf(error)
  return message !== '' ? message : null
}

export function createAuthFlows(deps: FlowDeps): AuthFlows {
  const { config, client, bridge } = deps
  const support = safeSupport(deps.support)
  const wait = deps.wait ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)))
  const notConfigured = () => i18n.t('auth:errors.notConfigured')
  const requireClient = (): AccountClient => {
    if (!client || !config.configured) throw new FlowError(notConfigured())
    return client
  }

  // The disabled flag of the profile row. While online, a read that fails is
  // no proof of anything, so the sign-in is refused and may be tried again.
  async function refuseIfDisabled(session: AuthSession, events: { event: string; deniedMessage: string; code: string }) {
    const c = requireClient()
    let row: Record<string, unknown> | null
    try {
      row = await c.selectOne('profiles', 'is_disabled', { id: session.user.id }, session)
    } catch (error) {
      await c.revoke(session).catch(() => {})
      support.error(events.event, 'Account status could not be read.', { reason: messageOf(error) || 'profile_read_failed' }, events.code)
      throw reportedFailure(flowTexts.accountStatusUnavailable)
    }
    if (row?.is_disabled === true) {
      await c.revoke(session).catch(() => {})
      support.warning(events.event, events.deniedMessage, undefined, events.code)
      throw reportedFailure(i18n.t('auth:errors.accountDisabled'))
    }
  }

  // Token first, user second: the host checks the user against the token's subject.
  // The client keeps the session only once the host has both.
  async function handOver(session: AuthSession) {
    const c = requireClient()
    try {
      await bridge.storeAuthToken(session.access_token)
      await bridge.setActiveUser(session.user.id)
    } catch (error) {
      await c.revoke(session).catch(() => {})
      throw error
    }
    c.commitSession(session)
  }

  const disabledByService = (error: unknown) => error instanceof AccountError && error.code === 'account_disabled'

  async function callFunction(name: string, body: unknown, context: ErrorContext, fallback: string) {
    const c = requireClient()
    let answer: unknown
    try {
      answer = await c.invokeFunction(name, body)
    } catch (error) {
      if (error instanceof AccountError && error.status > 0) {
        throw new FlowError(getUserFriendlyError(serviceFunctionError(error) ?? error, context), error)
      }
      throw new FlowError(getUserFriendlyError(error, context), error)
    }
    const a = (answer && typeof answer === 'object' ? answer : {}) as { success?: unknown; error?: unknown }
    if (a.error !== undefined && a.error !== null && a.error !== '') throw new FlowError(getUserFriendlyError(String(a.error), context))
    if (a.success !== true) throw new FlowError(getUserFriendlyError(fallback, context))
  }

  return {
    async restoreAuthSession() {
      let session: AuthSession | null = null
      try {
        session = client && config.configured ? await client.getSession() : null
      } catch {
        session = null
      }
      if (!session) {
        await bridge.setActiveUser(null)
        return { user: null, session: null }
      }
      await bridge.setActiveUser(session.user.id)
      return { user: session.user, session }
    },

    async loginWithEmail(email, password) {
      if (!config.configured || !client) {
        writeFailure(support, 'login', { reason: 'auth_not_configured' })
        throw reportedFailure(notConfigured())
      }
      let session: AuthSession
      try {
        session = await client.signInWithPassword(email, password)
      } catch (error) {
        if (disabledByService(error)) {
          support.warning('auth.login_failed', 'Login denied because account is disabled.', undefined, 'AUTH_001')
          throw reportedFailure(i18n.t('auth:errors.accountDisabled'))
        }
        const text = getUserFriendlyError(error, 'login')
        writeFailure(support, 'login', { reason: text })
        throw reportedFailure(text, error)
      }
      if (!session?.user || !session.access_token) {
        writeFailure(support, 'login', { reason: 'missing_session_after_login' })
        throw reportedFailure(i18n.t('auth:errors.noUserOrSession'))
      }
      await refuseIfDisabled(session, {
        event: 'auth.login_failed',
        deniedMessage: 'Login denied because account is disabled.',
        code: 'AUTH_001',
      })
      await handOver(session)
      support.info('auth.login_success', 'User login completed successfully.')
      return { user: session.user, session }
    },

    async startOAuthLogin(provider) {
      if (!config.configured || !client) {
        writeFailure(support, 'oauthStart', { reason: 'auth_not_configured' })
        throw reportedFailure(notConfigured())
      }
      support.info('auth.oauth_login_started', 'Starting OAuth login flow.', { provider })
      let url: string
      try {
        url = await client.startOAuth(provider, {
          redirectTo: config.oauthRedirectUrl || deps.callbackUrl,
          scopes: oauthScopes[provider],
        })
      } catch (error) {
        support.error('auth.oauth_login_failed', 'OAuth provider rejected the login request.', { provider, reason: messageOf(error) }, 'AUTH_002')
        throw reportedFailure(messageOf(error))
      }
      if (!url) {
        support.error('auth.oauth_login_failed', 'OAuth login URL was not returned.', { provider }, 'AUTH_002')
        throw reportedFailure(i18n.t('auth:errors.oauthUrlFailed'))
      }
      try {
        await deps.openWithSystem(url)
      } catch (error) {
        client.abandonOAuth()
        throw error
      }
    },

    oauthCallbackStatus(url) {
      if (!client || !config.configured) return 'none-pending'
      try {
        return client.checkOAuthCallback(callbackParams(url).state)
      } catch {
        return 'state-mismatch'
      }
    },

    async completeOAuthLogin(url) {
      const c = requireClient()
      const params = callbackParams(url)
      // Taken before anything is awaited, so a second copy of the link finds nothing pending.
      const { check, verifier } = c.takeOAuthPending(params.state)
      if (check !== 'ok') {
        const reason = check === 'none-pending' ? 'no_pending_sign_in' : 'state_mismatch'
        support.error('auth.oauth_login_failed', 'OAuth callback does not belong to a pending sign-in.', { reason }, 'AUTH_002')
        throw reportedFailure(check === 'none-pending' ? flowTexts.oauthNotPending : flowTexts.oauthStateMismatch)
      }
      if (params.error) {
        const text = params.errorDescription || params.error
        support.error('auth.oauth_login_failed', 'OAuth callback included an error response.', { reason: text }, 'AUTH_002')
        throw reportedFailure(text)
      }
      let session: AuthSession | null
      try {
        if (params.accessToken) session = await c.sessionFromTokens(params.accessToken, params.refreshToken ?? '')
        else if (params.code) session = await c.exchangeCode(params.code, verifier!)
        else {
          support.error('auth.oauth_login_failed', 'OAuth callback did not include required credentials.', undefined, 'AUTH_002')
          throw reportedFailure(flowTexts.missingCredentials)
        }
      } catch (error) {
        if (error instanceof FlowError) throw error
        if (disabledByService(error)) {
          support.warning('auth.oauth_login_failed', 'OAuth login denied because account is disabled.', undefined, 'AUTH_002')
          throw reportedFailure(i18n.t('auth:errors.accountDisabled'))
        }
        support.error('auth.oauth_login_failed', 'OAuth callback session exchange failed.', { reason: messageOf(error) }, 'AUTH_002')
        throw reportedFailure(messageOf(error))
      }
      if (!session) {
        support.error('auth.oauth_login_failed', 'OAuth callback returned an empty response.', undefined, 'AUTH_002')
        throw reportedFailure(flowTexts.emptyCallback)
      }
      if (!session.user || !session.access_token) {
        support.error('auth.oauth_login_failed', 'OAuth login did not return a user session.', undefined, 'AUTH_002')
        throw reportedFailure(flowTexts.noOAuthSession)
      }
      await refuseIfDisabled(session, {
        event: 'auth.oauth_login_failed',
        deniedMessage: 'OAuth login denied because account is disabled.',
        code: 'AUTH_002',
      })
      await handOver(session)
      support.info('auth.oauth_login_success', 'OAuth login completed successfully.')
      return { user: session.user, session }
    },

    abandonOAuthLogin() {
      client?.abandonOAuth()
    },

    async registerWithEmail(email, password, fullName, country) {
      if (!config.configured || !client) {
        writeFailure(support, 'register', { reason: 'auth_not_configured' })
        throw reportedFailure(notConfigured())
      }
      let result: { user: AuthUser | null; session: AuthSession | null }
      try {
        result = await client.signUp(email, password, { full_name: fullName || '', country: country || '' })
      } catch (error) {
        const text = getUserFriendlyError(error, 'register')
        writeFailure(support, 'register', { reason: text })
        throw reportedFailure(text, error)
      }
      const { user, session } = result
      const needsEmailConfirmation = !session
      if (needsEmailConfirmation) support.info('auth.register_pending_confirmation', 'Registration requires email confirmation.')
      if (session && user) {
        await handOver(session)
        support.info('auth.register_success', 'User registration completed successfully.')
      }
      // The row may only be written with the new user's own session; an account
      // that awaits confirmation keeps its country in the sign-up metadata.
      if (user && country && session) {
        await wait(1000)
        try {
          await client.upsert(
            'profiles',
            { id: user.id, email, full_name: fullName ? fullName : null, country },
            'id',
            session,
          )
        } catch (error) {
          if (error instanceof AccountError && error.status > 0) console.error('Failed to upsert profile with country:', error)
          else console.warn('Failed to update profile with country:', error)
        }
      }
      return { user, session, needsEmailConfirmation }
    },

    async logoutFromService() {
      try {
        await client?.signOut()
      } catch (error) {
        console.error('Sign-out at the account service failed:', error)
      }
      await bridge.setActiveUser(null)
      await bridge.clearAuthToken()
    },

    deleteAccountOnService: () => callFunction('delete-account', { confirm: true }, 'generic', 'Failed to delete account'),

    requestRecoveryCode: (email) =>
      callFunction('request-password-recovery-code', { email }, 'resetPassword', 'Invalid response from recovery service'),

    confirmRecoveryCode: (email, code, newPassword) =>
      callFunction('confirm-password-recovery-code', { email, code, newPassword }, 'resetPassword', 'Failed to reset password'),
  }
}
