// What the sign-in code needs of the desktop host: the command bridge in the
// page, an in-memory host in tests.
import { backendApi } from '../bridge/backendApi'
import { isDesktopShell } from '../bridge/ipc'
import { logSupportError, logSupportInfo, logSupportWarning } from '../support/supportClient'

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

// ---- the desktop host through the command bridge ----

const hostCommands: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {
  store_auth_token: (args) => backendApi.storeAuthToken(String(args.token)),
  clear_auth_token: () => backendApi.clearAuthToken(),
  set_active_user: (args) => backendApi.setActiveUser((args.userId as string | null | undefined) ?? null),
  get_app_version: () => backendApi.getAppVersion(),
}

export const desktopHost: AuthHost = {
  isDesktopShell,
  invoke(command, args = {}) {
    const run = hostCommands[command]
    return run ? run(args) : Promise.reject(new Error(`${command} is not used by the sign-in code`))
  },
  async listenForOpenedUrls(handler) {
    const { listenForOpenedUrls } = await import('../bridge/deepLink')
    return listenForOpenedUrls(handler)
  },
  async openWithSystem(url) {
    if (!isDesktopShell()) {
      window.open(url, '_blank', 'noopener,noreferrer')
      return
    }
    const { openWithSystem } = await import('../bridge/opener')
    await openWithSystem(url)
  },
  support: {
    info: (event, message, context) => void logSupportInfo(event, message, context),
    warning: (event, message, context, code) => void logSupportWarning(event, message, context, code),
    error: (event, message, context, code) => void logSupportError(event, message, context, code),
  },
}
