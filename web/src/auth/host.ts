// What the sign-in code needs of the desktop host. The root hands in an
// implementation over the command bridge; tests hand in their own.

export type SupportContext = Record<string, unknown>

export interface SupportLog {
  info(event: string, message: string, context?: SupportContext): void
  warning(event: string, message: string, context?: SupportContext, code?: string): void
  error(event: string, message: string, context?: SupportContext, code?: string): void
}

export interface AuthHost {
  /** True inside the desktop shell, false in a plain browser. */
  isDesktopShell(): boolean
  /** Calls a host command; rejects with the host's error text. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>
  /** Listens for URLs the system asked the program to open; resolves to the unlisten function. */
  listenForOpenedUrls(handler: (urls: string[]) => void): Promise<() => void>
  /** Opens an address with the system's default program. */
  openWithSystem(url: string): Promise<void>
  support: SupportLog
}

const tokenKey = 'brevin_auth_token'
const activeUserKey = 'brevin_active_user'

// The host keeps the access token and the active user; a plain browser keeps
// them in session storage instead.
export interface TokenBridge {
  storeAuthToken(token: string): Promise<void>
  clearAuthToken(): Promise<void>
  setActiveUser(userId: string | null): Promise<void>
  getAppVersion(): Promise<string>
}

export function createTokenBridge(host: AuthHost): TokenBridge {
  return {
    async storeAuthToken(token) {
      try {
        if (host.isDesktopShell()) await host.invoke('store_auth_token', { token })
        else sessionStorage.setItem(tokenKey, token)
      } catch (error) {
        console.error('Failed to store auth token:', error)
        throw error
      }
    },
    async clearAuthToken() {
      try {
        if (host.isDesktopShell()) await host.invoke('clear_auth_token', {})
        else sessionStorage.removeItem(tokenKey)
      } catch (error) {
        console.error('Failed to clear auth token:', error)
      }
    },
    async setActiveUser(userId) {
      if (host.isDesktopShell()) {
        await host.invoke('set_active_user', { userId })
        return
      }
      if (userId === null || userId === '') sessionStorage.removeItem(activeUserKey)
      else sessionStorage.setItem(activeUserKey, userId)
    },
    async getAppVersion() {
      if (!host.isDesktopShell()) return '1.0.0'
      try {
        const version = await host.invoke('get_app_version', {})
        return typeof version === 'string' && version !== '' ? version : '1.0.0'
      } catch {
        return '1.0.0'
      }
    },
  }
}

// ---- the page's own bridge until the shared bridge module is wired in ----

interface PageBridge {
  invoke(command: string, args?: unknown): Promise<unknown>
  transformCallback(fn: (message: unknown) => void, once?: boolean): number
  unregisterCallback?(id: number): void
}

const pageBridge = (): PageBridge | undefined =>
  typeof window === 'undefined' ? undefined : (window as unknown as { __QV_IPC__?: PageBridge }).__QV_IPC__

export const desktopHost: AuthHost = {
  isDesktopShell: () => pageBridge() !== undefined,
  invoke(command, args = {}) {
    const bridge = pageBridge()
    if (!bridge) return Promise.reject(new Error(`${command} needs the desktop shell`))
    return bridge.invoke(command, args)
  },
  async listenForOpenedUrls(handler) {
    const bridge = pageBridge()
    if (!bridge) return () => {}
    const event = 'deep-link://new-url'
    const callback = bridge.transformCallback((message) => {
      const payload = (message as { payload?: unknown } | null)?.payload
      if (Array.isArray(payload)) handler(payload.filter((u): u is string => typeof u === 'string'))
    })
    const eventId = await bridge.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback })
    return () => {
      bridge.unregisterCallback?.(callback)
      void bridge.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
    }
  },
  async openWithSystem(url) {
    const bridge = pageBridge()
    if (bridge) await bridge.invoke('plugin:shell|open', { path: url })
    else window.open(url, '_blank', 'noopener,noreferrer')
  },
  support: {
    info: (event, message, context) => sendSupportEvent('INFO', event, message, context),
    warning: (event, message, context, code) => sendSupportEvent('WARNING', event, message, context, code),
    error: (event, message, context, code) => sendSupportEvent('ERROR', event, message, context, code),
  },
}

function sendSupportEvent(level: string, event: string, message: string, context?: SupportContext, code?: string) {
  const bridge = pageBridge()
  if (!bridge) return
  const payload: Record<string, unknown> = { level, event, message }
  if (code) payload.code = code
  if (context && Object.keys(context).length > 0) payload.context = context
  void bridge.invoke('log_support_event', { payload }).catch(() => {})
}
