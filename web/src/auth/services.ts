// Everything the sign-in state needs, built once per page from the build
// settings and the host; tests build their own against the stand-in.
import { buildDeepLinkUrl } from '../bridge/distribution'
import { AccountClient, AccountError } from './accountClient'
import { buildAuthConfig, type AuthConfig } from './config'
import { createAuthFlows, type AuthFlows } from './flows'
import { createTokenBridge, desktopHost, type AuthHost, type TokenBridge } from './host'
import { createNetworkProbe, type NetworkProbe } from './network'

export interface AuthServices {
  config: AuthConfig
  client: AccountClient | null
  flows: AuthFlows
  network: NetworkProbe
  host: AuthHost
  bridge: TokenBridge
  fetchHfToken(): Promise<string | null>
}

export interface AuthServiceOptions {
  fetch?: typeof fetch
  storage?: Storage
  now?: () => number
  wait?: (ms: number) => Promise<void>
  callbackUrl?: string
}

export function createAuthServices(config: AuthConfig, host: AuthHost, options: AuthServiceOptions = {}): AuthServices {
  const client = config.configured
    ? new AccountClient({ url: config.serviceUrl, publicKey: config.publicKey, fetch: options.fetch, storage: options.storage, now: options.now })
    : null
  const bridge = createTokenBridge(host)
  const flows = createAuthFlows({
    config,
    client,
    bridge,
    support: host.support,
    openWithSystem: (url) => host.openWithSystem(url),
    callbackUrl: options.callbackUrl ?? 'brevin://auth-callback',
    wait: options.wait,
  })
  return {
    config,
    client,
    flows,
    network: createNetworkProbe(config, { fetch: options.fetch, now: options.now }),
    host,
    bridge,
    async fetchHfToken() {
      // Without a service there is nothing to ask.
      if (!client) return null
      try {
        const row = await client.selectOne('app_settings', 'value', { key: 'hf_token' })
        const value = row?.value
        return typeof value === 'string' && value !== '' ? value : null
      } catch (error) {
        if (error instanceof AccountError && error.status > 0) console.warn('Failed to fetch HF token:', error)
        else console.warn('Error fetching HF token:', error)
        return null
      }
    },
  }
}

let pageServices: AuthServices | null = null

/** The page's one set of services, from the build settings. */
export function getAuthServices(): AuthServices {
  if (!pageServices) {
    if (!buildAuthConfig.configured) console.warn('Account service is not configured: authentication is disabled, running offline.')
    pageServices = createAuthServices(buildAuthConfig, desktopHost, { callbackUrl: buildDeepLinkUrl('auth-callback') })
  }
  return pageServices
}

export const fetchHfToken = () => getAuthServices().fetchHfToken()
export const getAppVersion = () => getAuthServices().bridge.getAppVersion()
export const checkNetworkStatus = (force = false) => getAuthServices().network.checkNetworkStatus(force)
export const clearNetworkStatusCache = () => getAuthServices().network.clearNetworkStatusCache()
export const getCountryFromIP = () => getAuthServices().network.getCountryFromIP()
