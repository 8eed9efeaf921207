// The connectivity check the model download consults before it starts: the account
// screens' probe with its short-lived cache.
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

// Until the account screens' probe is wired in, nothing is probed and the machine counts as
// online; a real outage then shows as the download's own network error.
export const pageConnectivity: Connectivity = {
  check: async () => ({ isOnline: true }),
  clearCache: () => {},
  lastKnownOffline: () => false,
}
