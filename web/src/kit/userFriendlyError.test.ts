import { i18n, initTranslations } from '../i18n/i18n'
import { getUserFriendlyError, isNetworkError } from './userFriendlyError'

const operationFailed = 'Operation failed. Please try again.'
const network = 'Network error occurred. Please check your connection and try again.'
const offline = 'Please check your internet connection and try again.'

beforeAll(() => initTranslations('en'))
afterEach(() => i18n.changeLanguage('en'))

describe('getUserFriendlyError', () => {
  it.each<[string, unknown, string, string]>([
    ['nothing', null, 'login', operationFailed],
    ['absent', undefined, 'download', operationFailed],
    ['empty text', '', 'generic', operationFailed],
    ['fetch failure while signing in', new TypeError('Failed to fetch'), 'login', network],
    ['offline download', new Error('No internet connection detected'), 'download',
      'Unable to download model. Please check your internet connection and try again.'],
    ['offline, general path', 'No internet connection detected', 'generic', offline],
    ['offline, unknown context', 'You are offline', 'somewhere', offline],
    ['offline sign-in', { message: 'ERR_INTERNET_DISCONNECTED' }, 'login',
      'Unable to sign in. Please check your internet connection and try again.'],
    ['offline sign-up', 'net::ERR_INTERNET_DISCONNECTED', 'register',
      'Unable to create account. Please check your internet connection and try again.'],
    ['offline recovery', 'offline', 'resetPassword',
      'Unable to send password reset email. Please check your internet connection and try again.'],
    ['refused and unable to connect counts as offline', 'Connection refused: unable to connect', 'download',
      'Unable to download model. Please check your internet connection and try again.'],
    ['unable to connect alone is no network error', 'Unable to connect to the database', 'download', operationFailed],
    ['timeout in any case', 'Gateway TIMEOUT', 'generic', network],
    ['a model server that never answered', 'Download failed: Could not resolve host: models.example', 'download', network],
    ['WebKit losing a sign-in request', new TypeError('Load failed'), 'login', network],
    ['invalid credentials kept', new Error('Invalid login credentials'), 'login', 'Invalid login credentials'],
    ['status code kept', 'Server responded with status code 500', 'generic', 'Server responded with status code 500'],
    ['exit code of a program kept', 'model_manager exited with code 1', 'download', 'model_manager exited with code 1'],
    ['recovery fallback kept', 'Invalid response from recovery service', 'resetPassword', 'Invalid response from recovery service'],
    ['deletion fallback kept', 'Failed to delete account', 'generic', 'Failed to delete account'],
    ['reset fallback kept', 'Failed to reset password', 'resetPassword', 'Failed to reset password'],
    ['too many requests kept', 'Too Many Requests', 'login', 'Too Many Requests'],
    ['internal server text replaced', 'Internal Server Error', 'generic', operationFailed],
    ['object without message', { status: 500 }, 'generic', operationFailed],
  ])('%s', (_name, error, context, expected) => {
    expect(getUserFriendlyError(error, context)).toBe(expected)
  })

  it('answers in the current interface language', async () => {
    await i18n.changeLanguage('de')
    expect(getUserFriendlyError('Failed to fetch', 'login')).toBe(
      'Es ist ein Netzwerkfehler aufgetreten. Bitte überprüfen Sie Ihre Verbindung und versuchen Sie es erneut.',
    )
    await i18n.changeLanguage('fr')
    expect(getUserFriendlyError('No internet connection detected', 'download')).toBe(
      'Impossible de télécharger le modèle. Veuillez vérifier votre connexion Internet et réessayer.',
    )
  })
})

describe('isNetworkError', () => {
  it.each<[unknown, boolean]>([
    [null, false],
    ['', false],
    ['Request Timeout', true],
    [new Error('net::ERR_NAME_NOT_RESOLVED'), true],
    ['connection reset by peer', true],
    ['Invalid login credentials', false],
    ['unable to connect', false],
    // WebKit's fetch, libcurl's texts relayed by model_manager, Python's as yt-dlp prints them.
    [new TypeError('Load failed'), true],
    ['Download failed with exit code: 4', false],
    ['Download interrupted: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn\'t connect to server', true],
    ['Download failed: Could not resolve host: models.example', true],
    ["Download failed: Couldn't resolve host name", true],
    ['Download interrupted: Operation timed out after 30001 milliseconds with 0 bytes received', true],
    ['yt-dlp failed: ERROR: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name resolution>', true],
    ['yt-dlp failed: ERROR: <urlopen error [Errno 101] Network is unreachable>', true],
    ['The downloaded file failed verification (SHA-256 mismatch); it was discarded', false],
  ])('%s -> %s', (error, expected) => {
    expect(isNetworkError(error)).toBe(expected)
  })
})
