// The connectivity check the model download consults before it starts: the account
// screens' probe with its short-lived cache.
import { getAuthServices } from '../auth/services'
import { i18n } from '../i18n/i18n'
import { isNetworkError } from '../kit/userFriendlyError'

export interface NetworkStatus {
  isOnline: boolean
  error?: string
}

export interface Connectivity {
  check(force?: boolean): Promise<NetworkStatus>
  clearCache(): void
  /** Whether the remembered answer says offline. */
  lastKnownOffline(): boolean
}

export const pageConnectivity: Connectivity = {
  check: (force) => getAuthServices().network.checkNetworkStatus(force),
  clearCache: () => getAuthServices().network.clearNetworkStatusCache(),
  lastKnownOffline: () => getAuthServices().network.lastKnownOffline(),
}

/**
 * Whether a model download's failure text tells of a network failure: the raw text, or the
 * friendly network and offline texts the command wrapper made of one.
 */
export function isDownloadNetworkFailure(text: string): boolean {
  return isNetworkError(text) || text === i18n.t('errors:connectivity.downloadOffline')
}
