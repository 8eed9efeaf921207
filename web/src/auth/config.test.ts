import { connectOrigins, readAuthConfig } from './config'

describe('origins the page may connect to', () => {
  it.each([
    ['nothing configured', {}, []],
    [
      'service, probes and the country lookup, each once, without paths',
      {
        VITE_ACCOUNT_SERVICE_URL: 'https://accounts.example.com/base/',
        VITE_ACCOUNT_PUBLIC_KEY: 'key',
        VITE_ACCOUNT_PROBE_URLS: 'https://probe.example.net/a, https://accounts.example.com/ping',
        VITE_GEOLOCATION_URL: 'https://geo.example.org:8443/',
      },
      ['https://accounts.example.com', 'https://geo.example.org:8443', 'https://probe.example.net'],
    ],
    ['the local stand-in over plain HTTP', { VITE_ACCOUNT_SERVICE_URL: 'http://127.0.0.1:4010', VITE_ACCOUNT_PUBLIC_KEY: 'k' }, ['http://127.0.0.1:4010']],
    [
      'no public key: the service is not used, nor named',
      { VITE_ACCOUNT_SERVICE_URL: 'https://accounts.example.com', VITE_ACCOUNT_PROBE_URLS: 'http://example.com/ ftp://x/' },
      [],
    ],
  ])('%s', (_, env, origins) => {
    expect(connectOrigins(readAuthConfig(env))).toEqual(origins)
  })
})
