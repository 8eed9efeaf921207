import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { createNetworkProbe } from './network'
import { configFor } from './testing'

const service = { url: 'https://accounts.example.test', publicKey: 'key' }
const probes = ['https://search.example.test/favicon.ico', 'https://1.1.1.1/']

// A network where the listed addresses answer, the others fail, and "hang" never answers.
function network(up: string[], hang: string[] = []) {
  const asked: string[] = []
  const fetchImpl = ((input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input)
    asked.push(url)
    if (hang.includes(url))
      return new Promise((_, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
    return up.includes(url) ? Promise.resolve(new Response(null, { status: 204 })) : Promise.reject(new TypeError('fetch failed'))
  }) as typeof fetch
  return { asked, fetchImpl }
}

describe('checkNetworkStatus', () => {
  afterEach(() => vi.useRealTimers())

  it('tries the service first, then the public probes in order', async () => {
    const net = network([probes[1]])
    const probe = createNetworkProbe(configFor(service, { probeUrls: probes }), { fetch: net.fetchImpl })
    expect(await probe.checkNetworkStatus()).toEqual({ isOnline: true })
    expect(net.asked).toEqual(['https://accounts.example.test/rest/v1/', ...probes])
  })

  it('starts with the public probes when no service is configured, and asks nobody when none is set', async () => {
    const net = network(probes)
    expect(await createNetworkProbe(configFor(null, { probeUrls: probes }), { fetch: net.fetchImpl }).checkNetworkStatus()).toEqual({
      isOnline: true,
    })
    expect(net.asked).toEqual([probes[0]])
    const silent = network([])
    expect(await createNetworkProbe(configFor(null), { fetch: silent.fetchImpl }).checkNetworkStatus()).toEqual({ isOnline: true })
    expect(silent.asked).toEqual([])
  })

  const freshness: { name: string; up: boolean; ageMs: number; probes: boolean }[] = [
    { name: 'online, 29 s old', up: true, ageMs: 29_000, probes: false },
    { name: 'online, 30 s old', up: true, ageMs: 30_000, probes: true },
    { name: 'offline, 4.9 s old', up: false, ageMs: 4_900, probes: false },
    { name: 'offline, 5 s old', up: false, ageMs: 5_000, probes: true },
  ]
  it.each(freshness)('a cached result that is $name probes again: $probes', async ({ up, ageMs, probes: again }) => {
    let now = 1_000_000
    const net = network(up ? probes : [])
    const probe = createNetworkProbe(configFor(null, { probeUrls: probes }), { fetch: net.fetchImpl, now: () => now })
    const first = await probe.checkNetworkStatus()
    expect(first).toEqual(up ? { isOnline: true } : { isOnline: false, error: 'No internet connection detected' })
    expect(probe.lastKnownOffline()).toBe(!up)
    const asked = net.asked.length
    now += ageMs
    await probe.checkNetworkStatus()
    expect(net.asked.length > asked).toBe(again)
    // Forcing always probes.
    const before = net.asked.length
    await probe.checkNetworkStatus(true)
    expect(net.asked.length).toBeGreaterThan(before)
  })

  it('forgets the cached result when cleared', async () => {
    const probe = createNetworkProbe(configFor(null, { probeUrls: probes }), { fetch: network([]).fetchImpl })
    await probe.checkNetworkStatus()
    probe.clearNetworkStatusCache()
    expect(probe.lastKnownOffline()).toBe(false)
  })

  it('abandons a probe that hangs after 5 s and tries the next', async () => {
    vi.useFakeTimers()
    const net = network([probes[1]], [probes[0]])
    const probe = createNetworkProbe(configFor(null, { probeUrls: probes }), { fetch: net.fetchImpl })
    const answer = probe.checkNetworkStatus()
    await vi.advanceTimersByTimeAsync(4_999)
    expect(net.asked).toEqual([probes[0]])
    await vi.advanceTimersByTimeAsync(1)
    expect(await answer).toEqual({ isOnline: true })
    expect(net.asked).toEqual(probes)
  })

  describe('against a loopback server', () => {
    let server: Server
    let base: string
    let status = 500
    let delayMs = 0
    beforeAll(async () => {
      server = createServer((req, res) => {
        const reply = () => {
          res.writeHead(status, { 'content-type': 'application/json' })
          res.end(req.url === '/api/json/' ? JSON.stringify({ countryName: 'Norway' }) : '')
        }
        if (delayMs) setTimeout(reply, delayMs)
        else reply()
      })
      await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
      base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`
    })
    afterAll(() => {
      server.closeAllConnections()
      return new Promise((resolve) => server.close(resolve))
    })
    beforeEach(() => {
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      status = 200
      delayMs = 0
    })

    it('counts an error status as online', async () => {
      status = 500
      expect(await createNetworkProbe(configFor(null, { probeUrls: [`${base}/`] })).checkNetworkStatus()).toEqual({ isOnline: true })
    })

    const countries: { name: string; status: number; delayMs: number; country: string | null }[] = [
      { name: 'answers the country', status: 200, delayMs: 0, country: 'Norway' },
      { name: 'a refusal gives null', status: 503, delayMs: 0, country: null },
      { name: 'an answer after 5 s gives null', status: 200, delayMs: 5_500, country: null },
    ]
    it.each(countries)('country lookup: $name', async ({ status: s, delayMs: d, country }) => {
      status = s
      delayMs = d
      // The server's delay and the lookup's time-out share the fake clock.
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
      const answer = createNetworkProbe(configFor(null, { geolocationUrl: base })).getCountryFromIP()
      if (d > 0) await vi.advanceTimersByTimeAsync(5_000)
      expect(await answer).toBe(country)
    })

    it('asks no geolocation service when none is set', async () => {
      const net = network([])
      expect(await createNetworkProbe(configFor(null), { fetch: net.fetchImpl }).getCountryFromIP()).toBeNull()
      expect(net.asked).toEqual([])
    })
  })
})
