import { i18n } from '../i18n/i18n'

export type ErrorContext = 'login' | 'register' | 'resetPassword' | 'download' | 'generic'

const networkPhrases = [
  'failed to fetch',
  'networkerror',
  'network error',
  'err_internet_disconnected',
  'err_network_changed',
  'network request failed',
  'fetch failed',
  'connection refused',
  'connection reset',
  'connection timed out',
  'timeout',
  'no internet',
  'offline',
  'err_connection_refused',
  'err_connection_reset',
  'err_connection_timed_out',
  'err_name_not_resolved',
  'err_address_unreachable',
  // libcurl, as model_manager relays it, and Python's socket errors, as yt-dlp prints them.
  "couldn't connect to server",
  'could not connect to server',
  "couldn't resolve host",
  'could not resolve host',
  "couldn't resolve proxy",
  'could not resolve proxy',
  'timed out',
  'temporary failure in name resolution',
  'name or service not known',
  'network is unreachable',
]

// WebKit's fetch failure says only this; as a phrase it would match "Download failed".
const networkMessages = ['load failed']

const offlinePhrases = ['no internet', 'offline', 'err_internet_disconnected', 'unable to connect', 'check your internet connection']

// Messages of the account service that already speak to the user and are shown as they are.
const userFacingPhrases = [
  'already exists',
  'already registered',
  'already in use',
  'invalid',
  'disabled',
  'expired',
  'incorrect',
  'password',
  'email',
  'account',
  'session',
  'recovery',
  'code',
  'credential',
  'too many',
]

const offlineKeys: Record<string, string> = {
  login: 'errors:connectivity.loginOffline',
  register: 'errors:connectivity.registerOffline',
  resetPassword: 'errors:connectivity.resetPasswordOffline',
  download: 'errors:connectivity.downloadOffline',
}

// The text of an error object, a plain `{ message }` answer, or any other value.
function messageOf(error: unknown): string {
  if (error === null || error === undefined) return ''
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  if (typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message
  return String(error)
}

const containsAny = (text: string, phrases: readonly string[]) => phrases.some((p) => text.includes(p))

export function isNetworkError(error: unknown): boolean {
  const message = messageOf(error)
  const lower = message.trim().toLowerCase()
  return lower !== '' && (networkMessages.includes(lower) || containsAny(lower, networkPhrases))
}

// The text the user sees for a raw error of the account service or of a model download,
// in the current interface language. Contexts other than the four named take the general path.
export function getUserFriendlyError(error: unknown, context: ErrorContext | (string & {}) = 'generic'): string {
  const message = messageOf(error)
  if (message === '') return i18n.t('errors:connectivity.operationFailed')
  const lower = message.toLowerCase()
  if (isNetworkError(message)) {
    if (containsAny(lower, offlinePhrases)) return i18n.t(offlineKeys[context] ?? 'errors:connectivity.offline')
    return i18n.t('errors:connectivity.network')
  }
  if (containsAny(lower, userFacingPhrases)) return message
  return i18n.t('errors:connectivity.operationFailed')
}
