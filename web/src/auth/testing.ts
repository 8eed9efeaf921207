// Test helpers: the account stand-in as a child process on 127.0.0.1, and a
// host that keeps the token and active user by the host's own rules.
import { spawn, type ChildProcess } from 'node:child_process'
import { createInterface } from 'node:readline'
import { resolve } from 'node:path'
import type { AuthConfig } from './config'
import type { AuthHost, SupportContext } from './host'

// Tests run from web/; the stand-in lives beside it in tools/.
const standinBin = resolve(process.cwd(), '../tools/account-standin/bin/account-standin.mjs')

export interface Standin {
  url: string
  publicKey: string
  control<T = unknown>(path: string, body?: unknown): Promise<T>
  /** The last mail sent to the address. */
  mail(to: string): Promise<{ kind: string; code?: string; link?: string } | null>
  stop(): Promise<void>
}

export async function startStandin(flags: string[] = []): Promise<Standin> {
  const child: ChildProcess = spawn(process.execPath, [standinBin, '--port', '0', '--test-controls', ...flags], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const line = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! })
    lines.once('line', resolve)
    child.once('exit', (code) => reject(new Error(`account stand-in exited with ${code}`)))
  })
  const { url, publicKey } = JSON.parse(line) as { url: string; publicKey: string }
  const control = async <T,>(path: string, body?: unknown): Promise<T> => {
    const response = await fetch(`${url}/__test${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const answer = await response.json()
    if (!response.ok) throw new Error(`test control ${path}: ${JSON.stringify(answer)}`)
    return answer as T
  }
  return {
    url,
    publicKey,
    control,
    mail: (to) => control(`/mail?to=${encodeURIComponent(to)}`),
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve()
        child.once('exit', () => resolve())
        child.kill('SIGTERM')
      }),
  }
}

export function configFor(standin: Pick<Standin, 'url' | 'publicKey'> | null, extra: Partial<AuthConfig> = {}): AuthConfig {
  return {
    serviceUrl: standin?.url ?? '',
    publicKey: standin?.publicKey ?? '',
    probeUrls: [],
    geolocationUrl: '',
    oauthRedirectUrl: '',
    siteUrl: '',
    configured: standin !== null,
    ...extra,
  }
}

export function jwtSubject(token: string): string | null {
  try {
    const payload = JSON.parse(Buffer.from(token.split('.')[1] ?? '', 'base64url').toString('utf8'))
    return typeof payload.sub === 'string' ? payload.sub : null
  } catch {
    return null
  }
}

export interface SupportRecord {
  level: 'INFO' | 'WARNING' | 'ERROR'
  event: string
  message: string
  context?: SupportContext
  code?: string
}

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/**
 * A desktop host in memory. Like the real one it refuses an active user that
 * is neither a UUID nor "offline-user", or that differs from the stored token's subject.
 */
export function fakeHost(options: { storedToken?: string | null; failStore?: boolean } = {}) {
  const state = {
    token: options.storedToken ?? null,
    activeUser: null as string | null,
    calls: [] as string[],
    events: [] as SupportRecord[],
    opened: [] as string[],
    urlHandlers: [] as ((urls: string[]) => void)[],
    listenFails: false,
  }
  const host: AuthHost = {
    isDesktopShell: () => true,
    async invoke(command, args = {}) {
      state.calls.push(command === 'set_active_user' ? `set_active_user:${String(args.userId)}` : command)
      switch (command) {
        case 'store_auth_token':
          if (options.failStore) throw 'Failed to store token: keyring locked'
          state.token = String(args.token)
          return null
        case 'clear_auth_token':
          state.token = null
          return null
        case 'set_active_user': {
          const id = (args.userId as string | null | undefined) ?? null
          if (id !== null) {
            if (id !== 'offline-user' && !uuidPattern.test(id)) throw 'Active user ID is not a valid UUID'
            const subject = state.token ? jwtSubject(state.token) : null
            if (state.token && subject !== null && subject !== id) throw 'Active user does not match authenticated token subject'
          }
          state.activeUser = id
          return null
        }
        case 'get_app_version':
          return '1.5.7'
        default:
          throw `Command ${command} not found`
      }
    },
    async listenForOpenedUrls(handler) {
      if (state.listenFails) throw new Error('deep links unavailable')
      state.urlHandlers.push(handler)
      return () => {
        state.urlHandlers = state.urlHandlers.filter((h) => h !== handler)
      }
    },
    async openWithSystem(url) {
      state.opened.push(url)
    },
    support: {
      info: (event, message, context) => void state.events.push({ level: 'INFO', event, message, context }),
      warning: (event, message, context, code) => void state.events.push({ level: 'WARNING', event, message, context, code }),
      error: (event, message, context, code) => void state.events.push({ level: 'ERROR', event, message, context, code }),
    },
  }
  /** Hands URLs to every deep-link listener, as a second start of the program does. */
  const openUrls = (urls: string[]) => state.urlHandlers.forEach((h) => h(urls))
  return { host, state, openUrls }
}

/** Follows the provider's browser leg without a browser: the callback URL it redirects to. */
export async function providerRedirect(authorizeUrl: string, email: string, decision = 'allow'): Promise<string> {
  const url = new URL(authorizeUrl)
  url.searchParams.set('login_hint', email)
  url.searchParams.set('decision', decision)
  const response = await fetch(url, { redirect: 'manual' })
  const location = response.headers.get('location')
  if (response.status !== 302 || !location) throw new Error(`authorize answered ${response.status}: ${await response.text()}`)
  return location
}
