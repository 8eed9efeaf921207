import {
  acceptedDeepLinkSchemes,
  authCallbackScheme,
  buildDeepLinkUrl,
  forgetDistributionMode,
  isStoreMode,
  normalizeDistributionMode,
  resolveDistributionMode,
} from './distribution'
import { installFakeHost, type FakeHost } from './fakeHost'

let host: FakeHost | undefined

beforeEach(() => forgetDistributionMode())
afterEach(() => {
  host?.uninstall()
  host = undefined
  vi.restoreAllMocks()
})

describe('normalizeDistributionMode', () => {
  it.each([
    [' Store ', 'store'],
    ['STORE', 'store'],
    ['direct', 'direct'],
    ['\tDirect\n', 'direct'],
    ['stores', 'direct'],
    ['', 'direct'],
    [null, 'direct'],
    [undefined, 'direct'],
  ])('%j gives %s', (given, expected) => {
    expect(normalizeDistributionMode(given)).toBe(expected)
  })
})

describe('resolveDistributionMode', () => {
  it.each([
    ['  sToRe ', 'store'],
    ['direct', 'direct'],
    ['beta', 'direct'],
    [42, 'direct'],
  ])('takes the host answer %j as %s and asks only once', async (answer, expected) => {
    host = installFakeHost({ get_distribution_mode: () => answer })
    expect(await resolveDistributionMode()).toBe(expected)
    expect(await resolveDistributionMode()).toBe(expected)
    expect(host.callsOf('get_distribution_mode')).toHaveLength(1)
  })

  it('uses the build mode with a warning when the host fails', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    host = installFakeHost()
    host.fail('get_distribution_mode', 'no mode')
    expect(await resolveDistributionMode()).toBe('direct')
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('direct'), 'no mode')
    // The fallback is remembered like an answer.
    host.answer('get_distribution_mode', 'store')
    expect(await resolveDistributionMode()).toBe('direct')
  })

  it('answers the build mode in a plain browser', async () => {
    expect(await resolveDistributionMode()).toBe('direct')
  })

  it('lets two early callers both ask and agree', async () => {
    host = installFakeHost({ get_distribution_mode: () => 'store' })
    expect(await Promise.all([resolveDistributionMode(), resolveDistributionMode()])).toEqual(['store', 'store'])
    expect(host.callsOf('get_distribution_mode')).toHaveLength(2)
  })
})

describe('URL schemes', () => {
  it('pick the callback scheme and the accepted schemes by mode', () => {
    expect([isStoreMode(), isStoreMode('store'), isStoreMode('direct')]).toEqual([false, true, false])
    expect([authCallbackScheme(), authCallbackScheme('store')]).toEqual(['brevin', 'quorvane-store'])
    expect(acceptedDeepLinkSchemes()).toEqual(['brevin', 'quorvane'])
    expect(acceptedDeepLinkSchemes('direct')).toEqual(['brevin', 'quorvane'])
    expect(acceptedDeepLinkSchemes('store')).toEqual(['quorvane-store'])
  })

  it.each([
    ['///auth-callback', undefined, 'brevin://auth-callback'],
    ['auth-callback', 'store', 'quorvane-store://auth-callback'],
    ['/a/b', 'direct', 'brevin://a/b'],
  ] as const)('buildDeepLinkUrl(%j, %s) is %s', (path, mode, expected) => {
    expect(buildDeepLinkUrl(path, mode)).toBe(expected)
  })
})
