// Every support event the front end sends, with its level, code, message and context.
// Senders name a row and give its context; the row fixes everything else.
import type { SupportLevel } from '../bridge/types'
import { logSupportError, logSupportInfo, logSupportWarning, type SupportContext } from './supportClient'

export type OAuthProviderName = 'google' | 'azure'

export interface SupportEventRow<C extends SupportContext | undefined> {
  readonly level: SupportLevel
  readonly event: string
  readonly message: string
  readonly code?: string
  /** Only carries the context's type. */
  readonly contextType?: C
}

const row = <C extends SupportContext | undefined = undefined>(
  level: SupportLevel,
  event: string,
  message: string,
  code?: string,
): SupportEventRow<C> => Object.freeze(code === undefined ? { level, event, message } : { level, event, message, code })

type Reason = { reason: string }
type Provider = { provider: OAuthProviderName }

export const supportEvents = Object.freeze({
  loginSuccess: row('INFO', 'auth.login_success', 'User login completed successfully.'),
  /** `reason`: the error text, "auth_not_configured" or "missing_session_after_login". */
  loginFailed: row<Reason>('ERROR', 'auth.login_failed', 'Login attempt failed.', 'AUTH_001'),
  loginDisabled: row('WARNING', 'auth.login_failed', 'Login denied because account is disabled.', 'AUTH_001'),
  /** Sent by the sign-in flows as they start the browser sign-in. */
  oauthLoginStarting: row<Provider>('INFO', 'auth.oauth_login_started', 'Starting OAuth login flow.'),
  /** Sent by the sign-in state once the browser sign-in is under way. */
  oauthLoginStarted: row<Provider>('INFO', 'auth.oauth_login_started', 'Started OAuth login flow.'),
  /** `reason` "auth_not_configured" alone, or `provider` and the error text. */
  oauthStartFailed: row<Reason & Partial<Provider>>('ERROR', 'auth.oauth_login_failed', 'OAuth login failed to start.', 'AUTH_002'),
  oauthProviderRejected: row<Reason & Provider>(
    'ERROR',
    'auth.oauth_login_failed',
    'OAuth provider rejected the login request.',
    'AUTH_002',
  ),
  oauthUrlMissing: row<Provider>('ERROR', 'auth.oauth_login_failed', 'OAuth login URL was not returned.', 'AUTH_002'),
  oauthCallbackError: row<Reason>('ERROR', 'auth.oauth_login_failed', 'OAuth callback included an error response.', 'AUTH_002'),
  oauthCallbackMissingCredentials: row(
    'ERROR',
    'auth.oauth_login_failed',
    'OAuth callback did not include required credentials.',
    'AUTH_002',
  ),
  oauthCallbackExchangeFailed: row<Reason>('ERROR', 'auth.oauth_login_failed', 'OAuth callback session exchange failed.', 'AUTH_002'),
  oauthCallbackEmpty: row('ERROR', 'auth.oauth_login_failed', 'OAuth callback returned an empty response.', 'AUTH_002'),
  oauthNoSession: row('ERROR', 'auth.oauth_login_failed', 'OAuth login did not return a user session.', 'AUTH_002'),
  oauthLoginDisabled: row('WARNING', 'auth.oauth_login_failed', 'OAuth login denied because account is disabled.', 'AUTH_002'),
  oauthLoginFailed: row<Reason>('ERROR', 'auth.oauth_login_failed', 'OAuth login failed.', 'AUTH_002'),
  oauthLoginSuccess: row('INFO', 'auth.oauth_login_success', 'OAuth login completed successfully.'),
  oauthLoginTimeout: row<Provider>(
    'WARNING',
    'auth.oauth_login_timeout',
    'OAuth login timed out before callback was received.',
    'AUTH_002',
  ),
  oauthLoginCancelled: row<Provider>(
    'WARNING',
    'auth.oauth_login_cancelled',
    'OAuth login appears to have been cancelled by the user.',
    'AUTH_002',
  ),
  /** `reason`: the error text or "auth_not_configured". */
  registerFailed: row<Reason>('ERROR', 'auth.register_failed', 'Registration attempt failed.', 'AUTH_003'),
  registerPendingConfirmation: row('INFO', 'auth.register_pending_confirmation', 'Registration requires email confirmation.'),
  registerSuccess: row('INFO', 'auth.register_success', 'User registration completed successfully.'),
  offlineModeEnabled: row('INFO', 'auth.offline_mode_enabled', 'Authentication backend is unavailable, running in offline mode.'),
  sessionRestored: row('INFO', 'auth.session_restored', 'User session restored from local auth state.'),
  initializeFailed: row<Reason>('ERROR', 'auth.initialize_failed', 'Failed to initialize authentication state.', 'AUTH_000'),
  signedIn: row('INFO', 'auth.signed_in', 'User session started.'),
  signedOut: row('INFO', 'auth.signed_out', 'User session ended.'),
  logoutSuccess: row('INFO', 'auth.logout_success', 'User logged out successfully.'),
  logoutFailed: row<Reason>('WARNING', 'auth.logout_failed', 'Logout encountered an error.', 'AUTH_005'),
  /** A warning without a code. */
  deepLinkListenerFailed: row<Reason>('WARNING', 'app.deep_link_listener_failed', 'Deep link listener failed to initialize.'),
  /** `model`: the chosen model id or "default". */
  transcriptionStarted: row<{ diarization_enabled: boolean; force_cpu: boolean; model: string }>(
    'INFO',
    'transcription.started',
    'Started transcription request.',
  ),
  transcriptionCompleted: row<{ transcription_id_present: boolean }>(
    'INFO',
    'transcription.completed',
    'Audio file processed successfully.',
  ),
  transcriptionCancelled: row('WARNING', 'transcription.cancelled', 'Transcription was cancelled by the user.', 'TRX_003'),
  /** `reason`: the error text or "transcription_failed". */
  transcriptionFailed: row<Reason>('ERROR', 'transcription.failed', 'Failed to process audio file.', 'TRX_002'),
  transcriptionMissingToken: row<{ reason: 'missing_hf_token_for_diarization' }>(
    'ERROR',
    'transcription.failed',
    'Failed to process audio file.',
    'TRX_001',
  ),
})

export type SupportEventName = keyof typeof supportEvents

/** Sends one row with its context; resolves whatever happens, like the client itself. */
export function reportSupportEvent<C extends SupportContext | undefined>(
  event: SupportEventRow<C>,
  ...context: [C] extends [undefined] ? [] : [NoInfer<C>]
): Promise<void> {
  const [given] = context as [SupportContext?]
  switch (event.level) {
    case 'INFO':
      return logSupportInfo(event.event, event.message, given)
    case 'WARNING':
      return logSupportWarning(event.event, event.message, given, event.code)
    case 'ERROR':
      return logSupportError(event.event, event.message, given, event.code)
  }
}
