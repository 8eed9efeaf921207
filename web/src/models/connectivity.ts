// The connectivity check the model download consults before it starts: the account
// screens' probe with its short-lived cache.
import { getAuthServices } from '../auth/services'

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
