// Build settings of the account service. Nothing set means offline mode: the
// local offline user, and no request to anything outside the machine.

export interface AuthConfig {
  /** Service origin without a trailing "/", or "" when none is configured. */
  serviceUrl: string
  publicKey: string
  /** The public connectivity probes tried after the service itself. */
  probeUrls: string[]
  /** Origin of the IP-geolocation service, or "". */
  geolocationUrl: string
  /** Where the OAuth provider sends the browser back to; "" uses the app's callback URL. */
  oauthRedirectUrl: string
  /** The product web site (for "/contact-us"), or "". */
  siteUrl: string
  /** True when the service may be used at all. */
  configured: boolean
}

export interface AuthEnv {
  VITE_ACCOUNT_SERVICE_URL?: string
  VITE_ACCOUNT_PUBLIC_KEY?: string
  VITE_ACCOUNT_PROBE_URLS?: string
  VITE_GEOLOCATION_URL?: string
  VITE_OAUTH_REDIRECT_URL?: string
  VITE_SITE_URL?: string
}

const trimSlashes = (text: string) => text.trim().replace(/\/+$/, '')

// The service is reached over HTTPS, or on this machine over plain HTTP (the stand-in).
export function isServiceAddress(address: string): boolean {
  if (address === '' || address.toLowerCase().includes('placeholder')) return false
  let url: URL
  try {
    url = new URL(address)
  } catch {
    return false
  }
  if (url.protocol === 'https:') return true
  return url.protocol === 'http:' && (url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.hostname === '[::1]')
}

export function readAuthConfig(env: AuthEnv): AuthConfig {
  const serviceUrl = trimSlashes(env.VITE_ACCOUNT_SERVICE_URL ?? '')
  const publicKey = (env.VITE_ACCOUNT_PUBLIC_KEY ?? '').trim()
  const probeUrls = (env.VITE_ACCOUNT_PROBE_URLS ?? '')
    .split(/[\s,]+/)
    .map((u) => u.trim())
    .filter((u) => u !== '' && isServiceAddress(u))
  const configured = isServiceAddress(serviceUrl) && publicKey !== ''
  return {
    serviceUrl: configured ? serviceUrl : '',
    publicKey: configured ? publicKey : '',
    probeUrls,
    geolocationUrl: isServiceAddress(trimSlashes(env.VITE_GEOLOCATION_URL ?? '')) ? trimSlashes(env.VITE_GEOLOCATION_URL ?? '') : '',
    oauthRedirectUrl: (env.VITE_OAUTH_REDIRECT_URL ?? '').trim(),
    siteUrl: trimSlashes(env.VITE_SITE_URL ?? ''),
    configured,
  }
}

/**
 * The origins these settings make the page fetch from: the account service
 * (and the release service under it), its connectivity probes and the
 * country lookup. The host's Content-Security-Policy allows only these.
 */
export function connectOrigins(config: AuthConfig): string[] {
  const origins = new Set<string>()
  for (const address of [config.serviceUrl, config.geolocationUrl, ...config.probeUrls]) {
    if (!isServiceAddress(address)) continue
    origins.add(new URL(address).origin)
  }
  return [...origins].sort()
}

// The build reads this module too (vite.config.ts), where no env is set.
export const buildAuthConfig: AuthConfig = readAuthConfig((import.meta.env ?? {}) as AuthEnv)
