// The sign-in state every component reads through useAuth, and the provider
// that holds it: session start, sign-in changes, the account operations with
// their loading lines, the browser sign-in wait and its deep-link completion.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { i18n } from '../i18n/i18n'
import { getUserFriendlyError, isNetworkError } from '../kit/userFriendlyError'
import { FlowError, flowTexts, messageOf as errorText, reportedByFlow, safeSupport, writeFailure } from './flows'
import { resetLoginPageMemory } from './loginPageMemory'
import { getAuthServices, type AuthServices } from './services'

export interface AuthUser {
  id: string
  email?: string | null
  user_metadata?: { full_name?: string | null; [key: string]: unknown }
  created_at?: string
}

export interface AuthSession {
  access_token: string
  refresh_token?: string | null
  expires_at?: number | null
  user: AuthUser
}

export type OAuthProvider = 'google' | 'azure'

export interface RegisterResult {
  needsEmailConfirmation: boolean
}

export interface AuthContextValue {
  user: AuthUser | null
  session: AuthSession | null
  isLoading: boolean
  loadingMessage: string | null
  isAuthenticated: boolean
  error: string | null
  login(email: string, password: string): Promise<void>
  loginWithOAuth(provider: OAuthProvider): Promise<void>
  register(email: string, password: string, fullName: string, country?: string): Promise<RegisterResult>
  logout(): Promise<void>
  deleteAccount(): Promise<void>
  resetPassword(email: string): Promise<void>
  confirmPasswordRecoveryCode(email: string, code: string, newPassword: string): Promise<void>
  clearError(): void
}

const notInitialized = async (): Promise<never> => {
  throw new Error('AuthContext not initialized')
}

export const defaultAuthState: AuthContextValue = {
  user: null,
  session: null,
  isLoading: true,
  loadingMessage: 'Loading your workspace...',
  isAuthenticated: false,
  error: null,
  login: notInitialized,
  loginWithOAuth: notInitialized,
  register: notInitialized,
  logout: notInitialized,
  deleteAccount: notInitialized,
  resetPassword: notInitialized,
  confirmPasswordRecoveryCode: notInitialized,
  clearError: () => {},
}

export const AuthContext = createContext<AuthContextValue>(defaultAuthState)

export function useAuth(): AuthContextValue {
  return useContext(AuthContext)
}


export const offlineUserId = 'offline-user'

/** How long a browser sign-in may take before the wait gives up. */
export const oauthTimeoutMs = 120_000
/** A focus sooner than this after the start is the browser opening, not the user coming back. */
export const oauthFocusGraceMs = 3_000

const callbackPattern = /^(brevin|quorvane):\/\/auth-callback(?:[/?#]|$)/i

function offlineUser(): { user: AuthUser; session: AuthSession } {
  const user: AuthUser = { id: offlineUserId, email: 'offline@localhost', created_at: new Date().toISOString() }
  return { user, session: { access_token: 'offline-session', refresh_token: null, user } }
}

interface OAuthWait {
  provider: OAuthProvider
  startTime: number
  timeoutId: ReturnType<typeof setTimeout>
  focusHandler: () => void
}

// The flows' failures already carry the text the user sees (mapping it again would turn the
// offline texts into "Operation failed"); anything else is mapped here.
function failureText(error: unknown, context: 'login' | 'register'): string {
  return error instanceof FlowError ? error.message : getUserFriendlyError(error, context)
}

// The error a network failure is recognised by: the raw one behind a flow's text.
const rawError = (error: unknown) => (error instanceof FlowError && error.cause !== undefined ? error.cause : error)

export function AuthProvider({ children, services }: { children: ReactNode; services?: AuthServices }) {
  const { t } = useTranslation()
  const servicesRef = useRef<AuthServices | null>(services ?? null)
  if (!servicesRef.current) servicesRef.current = getAuthServices()
  const [user, setUser] = useState<AuthUser | null>(null)
  const [session, setSession] = useState<AuthSession | null>(null)
  const [isLoading, setIsLoading] = useState(true)
  // The key, not the text: a language change re-translates the line without restarting anything.
  const [loadingKey, setLoadingKey] = useState<string | null>('app:shell.loadingWorkspace')
  const [error, setError] = useState<string | null>(null)
  const waitRef = useRef<OAuthWait | null>(null)
  const startedRef = useRef(false)

  const showLoading = useCallback((key: string) => {
    setIsLoading(true)
    setLoadingKey(key)
  }, [])
  const hideLoading = useCallback(() => {
    setIsLoading(false)
    setLoadingKey(null)
  }, [])

  const endWait = useCallback((): OAuthWait | null => {
    const wait = waitRef.current
    if (!wait) return null
    clearTimeout(wait.timeoutId)
    window.removeEventListener('focus', wait.focusHandler)
    waitRef.current = null
    return wait
  }, [])

  const support = useMemo(() => safeSupport(servicesRef.current!.host.support), [])

  // Session start: once per page, also under StrictMode's doubled effects. A layout
  // effect, so the host is asked before the loading screen's first frame is drawn (the
  // first frame of the page's style sheet keeps the page busy for a while), not after it.
  useLayoutEffect(() => {
    if (startedRef.current) return
    startedRef.current = true
    const s = servicesRef.current!
    setError(null)
    void (async () => {
      try {
        if (!s.config.configured) {
          support.info('auth.offline_mode_enabled', 'Authentication backend is unavailable, running in offline mode.')
          // A token left from an earlier signed-in build would make the host refuse the offline user.
          await s.bridge.clearAuthToken()
          await s.bridge.setActiveUser(offlineUserId)
          const offline = offlineUser()
          setUser(offline.user)
          setSession(offline.session)
          return
        }
        const restored = await s.flows.restoreAuthSession()
        setUser(restored.user)
        setSession(restored.session)
        if (restored.user && restored.session) support.info('auth.session_restored', 'User session restored from local auth state.')
      } catch (e) {
        const reason = errorText(e)
        support.error('auth.initialize_failed', 'Failed to initialize authentication state.', { reason }, 'AUTH_000')
        setError(reason || i18n.t('auth:flowErrors.initializeFailed'))
      } finally {
        hideLoading()
      }
    })()
  }, [hideLoading, support])

  // Sign-in changes reported by the client.
  useEffect(() => {
    const s = servicesRef.current!
    if (!s.config.configured || !s.client) return
    return s.client.onAuthStateChange((event, next) => {
      setSession(next)
      setUser(next?.user ?? null)
      if (event === 'SIGNED_OUT') {
        support.info('auth.signed_out', 'User session ended.')
        s.bridge.setActiveUser(null).catch((e) => console.error('Failed to clear the active user:', e))
      } else if (event === 'SIGNED_IN' && next?.user) {
        support.info('auth.signed_in', 'User session started.')
        s.bridge.setActiveUser(next.user.id).catch((e) => console.error('Failed to set the active user:', e))
      } else if (event === 'TOKEN_REFRESHED' && next) {
        // The host's per-user calls must see the token the service now accepts.
        s.bridge.storeAuthToken(next.access_token).catch(() => {})
      }
    })
  }, [support])

  const completeCallback = useCallback(
    async (url: string) => {
      const s = servicesRef.current!
      const check = s.flows.oauthCallbackStatus(url)
      if (check !== 'ok') {
        // A link nobody here asked for: a waiting sign-in carries on untouched.
        support.error(
          'auth.oauth_login_failed',
          'OAuth login failed.',
          { reason: check === 'none-pending' ? 'no_pending_sign_in' : 'state_mismatch' },
          'AUTH_002',
        )
        if (!waitRef.current) setError(check === 'none-pending' ? flowTexts.oauthNotPending : flowTexts.oauthStateMismatch)
        return
      }
      endWait()
      showLoading('auth:loading.completingLogin')
      try {
        const result = await s.flows.completeOAuthLogin(url)
        setUser(result.user)
        setSession(result.session)
        setError(null)
      } catch (e) {
        const reason = errorText(e)
        if (!reportedByFlow(e)) support.error('auth.oauth_login_failed', 'OAuth login failed.', { reason }, 'AUTH_002')
        setError(reason || i18n.t('auth:flowErrors.oauthLoginFailed'))
      } finally {
        hideLoading()
      }
    },
    [endWait, hideLoading, showLoading, support],
  )

  // Deep links that complete a browser sign-in.
  useEffect(() => {
    const s = servicesRef.current!
    if (!s.config.configured) return
    let unlisten: (() => void) | null = null
    let gone = false
    s.host
      .listenForOpenedUrls((urls) => {
        for (const url of urls) if (callbackPattern.test(url)) void completeCallback(url)
      })
      .then((stop) => {
        if (gone) stop()
        else unlisten = stop
      })
      .catch((e) => support.warning('app.deep_link_listener_failed', 'Deep link listener failed to initialize.', { reason: errorText(e) }))
    return () => {
      gone = true
      unlisten?.()
    }
  }, [completeCallback, support])

  // Leaving the page ends a waiting browser sign-in.
  useEffect(() => () => void endWait(), [endWait])

  const isAuthenticated = !!user && !!session
  useEffect(() => {
    if (isAuthenticated) resetLoginPageMemory()
  }, [isAuthenticated])

  const probe = useCallback(async () => {
    const { network } = servicesRef.current!
    if (network.lastKnownOffline()) {
      network.clearNetworkStatusCache()
      return network.checkNetworkStatus(true)
    }
    return network.checkNetworkStatus(false)
  }, [])

  // Sign-in and sign-up: the connectivity probe first (offline builds make no request
  // at all: the flow refuses by itself), then the flow; a failure becomes `error`.
  const accountOperation = useCallback(
    async <T,>(kind: 'login' | 'register', offlineKey: string, loadingKey: string, run: () => Promise<T>): Promise<T> => {
      const s = servicesRef.current!
      setError(null)
      try {
        if (s.config.configured) {
          showLoading('auth:loading.checkingConnection')
          const status = await probe()
          if (!status.isOnline) throw new FlowError(i18n.t(offlineKey))
        }
        showLoading(loadingKey)
        return await run()
      } catch (e) {
        if (isNetworkError(rawError(e))) s.network.clearNetworkStatusCache()
        const reason = failureText(e, kind)
        if (!reportedByFlow(e)) writeFailure(support, kind, { reason })
        setError(reason)
        throw e
      } finally {
        hideLoading()
      }
    },
    [hideLoading, probe, showLoading, support],
  )

  const login = useCallback(
    (email: string, password: string) =>
      accountOperation('login', 'errors:connectivity.loginOffline', 'auth:loading.loggingIn', async () => {
        const result = await servicesRef.current!.flows.loginWithEmail(email, password)
        setUser(result.user)
        setSession(result.session)
      }),
    [accountOperation],
  )

  const register = useCallback(
    (email: string, password: string, fullName: string, country?: string): Promise<RegisterResult> =>
      accountOperation('register', 'errors:connectivity.registerOffline', 'auth:loading.creatingAccount', async () => {
        const result = await servicesRef.current!.flows.registerWithEmail(email, password, fullName, country)
        if (!result.needsEmailConfirmation && result.user && result.session) {
          setUser(result.user)
          setSession(result.session)
        }
        return { needsEmailConfirmation: result.needsEmailConfirmation }
      }),
    [accountOperation],
  )

  const loginWithOAuth = useCallback(
    async (provider: OAuthProvider) => {
      const s = servicesRef.current!
      endWait()
      setError(null)
      showLoading(provider === 'google' ? 'auth:loading.oauthGoogle' : 'auth:loading.oauthMicrosoft')
      support.info('auth.oauth_login_started', 'Started OAuth login flow.', { provider })
      const giveUp = (wait: OAuthWait, event: string, message: string, textKey: string) => {
        if (waitRef.current !== wait) return
        endWait()
        s.flows.abandonOAuthLogin()
        support.warning(event, message, { provider }, 'AUTH_002')
        hideLoading()
        setError(i18n.t(textKey))
      }
      const wait: OAuthWait = {
        provider,
        startTime: Date.now(),
        timeoutId: setTimeout(
          () =>
            giveUp(wait, 'auth.oauth_login_timeout', 'OAuth login timed out before callback was received.', 'auth:oauth.signInTimedOut'),
          oauthTimeoutMs,
        ),
        focusHandler: () => {
          if (Date.now() - wait.startTime <= oauthFocusGraceMs) return
          setTimeout(
            () =>
              giveUp(
                wait,
                'auth.oauth_login_cancelled',
                'OAuth login appears to have been cancelled by the user.',
                'auth:oauth.signInCancelled',
              ),
            oauthFocusGraceMs,
          )
        },
      }
      waitRef.current = wait
      window.addEventListener('focus', wait.focusHandler)
      try {
        await s.flows.startOAuthLogin(provider)
      } catch (e) {
        if (waitRef.current === wait) endWait()
        s.flows.abandonOAuthLogin()
        const reason = errorText(e)
        if (!reportedByFlow(e)) writeFailure(support, 'oauthStart', { provider, reason })
        setError(reason || i18n.t('auth:flowErrors.loginFailed'))
        hideLoading()
        throw e
      }
    },
    [endWait, hideLoading, showLoading, support],
  )

  const logout = useCallback(async () => {
    const s = servicesRef.current!
    showLoading('auth:loading.signingOut')
    try {
      await s.flows.logoutFromService()
      setUser(null)
      setSession(null)
      support.info('auth.logout_success', 'User logged out successfully.')
    } catch (e) {
      support.warning('auth.logout_failed', 'Logout encountered an error.', { reason: errorText(e) }, 'AUTH_005')
    } finally {
      hideLoading()
    }
  }, [hideLoading, showLoading, support])

  const deleteAccount = useCallback(async () => {
    const s = servicesRef.current!
    setError(null)
    showLoading('auth:loading.deletingAccount')
    try {
      await s.flows.deleteAccountOnService()
      try {
        await s.flows.logoutFromService()
      } catch (e) {
        console.error('Sign-out after account deletion failed:', e)
      }
      setUser(null)
      setSession(null)
    } catch (e) {
      setError(errorText(e) || i18n.t('auth:flowErrors.deleteAccountFailed'))
      throw e
    } finally {
      hideLoading()
    }
  }, [hideLoading, showLoading])

  const resetPassword = useCallback(async (email: string) => {
    setError(null)
    try {
      await servicesRef.current!.flows.requestRecoveryCode(email)
    } catch (e) {
      setError(errorText(e) || i18n.t('auth:flowErrors.passwordResetFailed'))
      throw e
    }
  }, [])

  const confirmPasswordRecoveryCode = useCallback(async (email: string, code: string, newPassword: string) => {
    setError(null)
    try {
      await servicesRef.current!.flows.confirmRecoveryCode(email, code, newPassword)
    } catch (e) {
      setError(errorText(e) || i18n.t('auth:flowErrors.passwordResetFailed'))
      throw e
    }
  }, [])

  const clearError = useCallback(() => setError(null), [])

  const value = useMemo<AuthContextValue>(
    () => ({
      user,
      session,
      isLoading,
      loadingMessage: loadingKey ? t(loadingKey) : null,
      isAuthenticated,
      error,
      login,
      loginWithOAuth,
      register,
      logout,
      deleteAccount,
      resetPassword,
      confirmPasswordRecoveryCode,
      clearError,
    }),
    [
      user, session, isLoading, loadingKey, t, isAuthenticated, error, login, loginWithOAuth, register, logout,
      deleteAccount, resetPassword, confirmPasswordRecoveryCode, clearError,
    ],
  )
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>
}
