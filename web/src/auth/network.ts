// The connectivity probe with its short-lived cache, and the country lookup.
import type { AuthConfig } from './config'

export interface NetworkStatus {
  isOnline: boolean
  error?: string
}

export interface NetworkProbe {
  checkNetworkStatus(force?: boolean): Promise<NetworkStatus>
  clearNetworkStatusCache(): void
  lastKnownOffline(): boolean
  getCountryFromIP(): Promise<string | null>
}

const onlineFreshMs = 30_000
const offlineFreshMs = 5_000
const requestTimeoutMs = 5_000

export function createNetworkProbe(
  config: AuthConfig,
  options: { fetch?: typeof fetch; now?: () => number } = {},
): NetworkProbe {
  const fetchImpl = options.fetch ?? ((input, init) => fetch(input, init))
  const now = options.now ?? (() => Date.now())
  let cache: { status: NetworkStatus; at: number } | null = null

  const probes = () => [...(config.configured ? [`${config.serviceUrl}/rest/v1/`] : []), ...config.probeUrls]

  async function reaches(url: string): Promise<boolean> {
    const controller = new AbortController()
    const timer = setTimeout(() => controller.abort(), requestTimeoutMs)
    try {
      // Opaque on purpose: any answer at all means the network works.
      await fetchImpl(url, { method: 'HEAD', mode: 'no-cors', cache: 'no-store', signal: controller.signal })
      return true
    } catch {
      return false
    } finally {
      clearTimeout(timer)
    }
  }

  return {
    async checkNetworkStatus(force = false) {
      if (!force && cache) {
        const age = now() - cache.at
        if (age < (cache.status.isOnline ? onlineFreshMs : offlineFreshMs)) return cache.status
      }
      const targets = probes()
      // Nothing to ask (offline build): no request, and nothing to hold the caller back.
      if (targets.length === 0) return { isOnline: true }
      for (const url of targets) {
        if (await reaches(url)) {
          cache = { status: { isOnline: true }, at: now() }
          return cache.status
        }
      }
      cache = { status: { isOnline: false, error: 'No internet connection detected' }, at: now() }
      return cache.status
    },
    clearNetworkStatusCache() {
      cache = null
    },
    lastKnownOffline() {
      return cache !== null && !cache.status.isOnline
    },
    async getCountryFromIP() {
      if (!config.geolocationUrl) return null
      const controller = new AbortController()
      const timer = setTimeout(() => controller.abort(), requestTimeoutMs)
      try {
        const response = await fetchImpl(`${config.geolocationUrl}/api/json/`, { signal: controller.signal })
        if (!response.ok) {
          console.warn('IP geolocation API returned non-OK status:', response.status)
          return null
        }
        const body = (await response.json()) as { countryName?: unknown }
        return typeof body.countryName === 'string' && body.countryName !== '' ? body.countryName : null
      } catch (error) {
        console.warn('Failed to get country from IP:', error)
        return null
      } finally {
        clearTimeout(timer)
      }
    },
  }
}
