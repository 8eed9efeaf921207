import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { createTokenBridge, desktopHost } from './host'
import { fakeHost } from './testing'

describe('token bridge in a plain browser', () => {
  const browser = () => {
    const { host } = fakeHost()
    return createTokenBridge({ ...host, isDesktopShell: () => false })
  }
  beforeEach(() => sessionStorage.clear())

  it('keeps the token and the active user in session storage', async () => {
    const bridge = browser()
    await bridge.storeAuthToken('t0ken')
    await bridge.setActiveUser('0b6f4a9e-2f43-4d3c-9c53-5a1f0e6b9d11')
    expect(sessionStorage.getItem('brevin_auth_token')).toBe('t0ken')
    expect(sessionStorage.getItem('brevin_active_user')).toBe('0b6f4a9e-2f43-4d3c-9c53-5a1f0e6b9d11')
    for (const gone of [null, '']) {
      await bridge.setActiveUser('someone')
      await bridge.setActiveUser(gone)
      expect(sessionStorage.getItem('brevin_active_user')).toBeNull()
    }
    await bridge.clearAuthToken()
    expect(sessionStorage.getItem('brevin_auth_token')).toBeNull()
    expect(await bridge.getAppVersion()).toBe('1.0.0')
  })
})

describe('desktop host over the command bridge', () => {
  let host: FakeHost
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    host = installFakeHost({ store_auth_token: () => null, set_active_user: () => null, log_support_event: () => null })
  })
  afterEach(() => {
    host.uninstall()
    vi.restoreAllMocks()
  })

  it('sends the token and the user under the host\'s keys', async () => {
    const bridge = createTokenBridge(desktopHost)
    await bridge.storeAuthToken('t0ken')
    await bridge.setActiveUser(null)
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['store_auth_token', { token: 't0ken' }],
      ['set_active_user', { userId: null }],
    ])
  })

  it('fails a store the host refuses, swallows a failed clear, and falls back to 1.0.0 for the version', async () => {
    host.fail('store_auth_token', 'Failed to store token: locked')
    host.fail('clear_auth_token', 'Failed to clear token: locked')
    host.fail('get_app_version', 'broken')
    const bridge = createTokenBridge(desktopHost)
    await expect(bridge.storeAuthToken('t')).rejects.toBe('Failed to store token: locked')
    await expect(bridge.clearAuthToken()).resolves.toBeUndefined()
    expect(await bridge.getAppVersion()).toBe('1.0.0')
    host.answer('get_app_version', '1.5.7')
    expect(await bridge.getAppVersion()).toBe('1.5.7')
  })

  it('hands over the URLs of a deep-link broadcast until unlistened', async () => {
    const seen: string[][] = []
    const stop = await desktopHost.listenForOpenedUrls((urls) => seen.push(urls))
    host.emit('deep-link://new-url', ['brevin://auth-callback?code=1'])
    stop()
    host.emit('deep-link://new-url', ['brevin://auth-callback?code=2'])
    expect(seen).toEqual([['brevin://auth-callback?code=1']])
  })
})
