import { backendApi } from '../bridge/backendApi'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { SupportLogCommandPayload } from '../bridge/types'
import {
  logSupportError,
  logSupportInfo,
  logSupportWarning,
  normalizeSupportEventName,
  normalizeSupportMessage,
  sanitizeSupportContext,
} from './supportClient'

let host: FakeHost | undefined
let consoleLines: unknown[][] = []

beforeEach(() => {
  consoleLines = []
  for (const level of ['log', 'info', 'warn', 'error', 'debug'] as const)
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      consoleLines.push(args)
    })
})
afterEach(() => {
  host?.uninstall()
  host = undefined
  vi.restoreAllMocks()
})

function sentPayloads(): unknown[] {
  return host!.callsOf('log_support_event').map((c) => c.args.payload)
}

describe('event names', () => {
  it.each([
    ['  Ré sync ', 'r_sync'],
    ['Auth.Login_Success', 'auth.login_success'],
    ['a \t\n b', 'a_b'],
    ['model/download:failed!', 'modeldownloadfailed'],
    ['   ', 'app.unknown'],
    ['ÄÖÜ', 'app.unknown'],
  ])('%j becomes %j', (given, expected) => {
    expect(normalizeSupportEventName(given)).toBe(expected)
  })
})

describe('messages', () => {
  it.each([
    [' \n\t \r\n ', 'No additional details provided.'],
    ['line one\n  line two\r\n', 'line one line two'],
    ['x'.repeat(400), 'x'.repeat(400)],
    ['x'.repeat(450), `${'x'.repeat(397)}...`],
  ])('%j is cleaned', (given, expected) => {
    expect(normalizeSupportMessage(given)).toBe(expected)
  })

  it('counts UTF-16 code units when cutting', () => {
    const cut = normalizeSupportMessage('😀'.repeat(250))
    expect(cut).toHaveLength(400)
    expect(cut.endsWith('...')).toBe(true)
  })
})

describe('contexts', () => {
  const nested = (levels: number): unknown => (levels === 0 ? 'leaf' : { down: nested(levels - 1) })

  it('redacts keys that contain a sensitive word, whatever their case or value', () => {
    expect(
      sanitizeSupportContext({ accessToken: 'abc', Password: { deep: 1 }, user_email: null, device_ID: 3, reason: 'ok' }),
    ).toEqual({ accessToken: '[redacted]', Password: '[redacted]', user_email: '[redacted]', device_ID: '[redacted]', reason: 'ok' })
  })

  it('keeps the first 20 keys and items without a marker', () => {
    const wide = Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`k${i}`, i]))
    const cleaned = sanitizeSupportContext({ ...wide }) as Record<string, unknown>
    expect(Object.keys(cleaned)).toEqual(Array.from({ length: 20 }, (_, i) => `k${i}`))
    const list = sanitizeSupportContext({ items: Array.from({ length: 30 }, (_, i) => i) }) as { items: number[] }
    expect(list.items).toEqual(Array.from({ length: 20 }, (_, i) => i))
  })

  it('cuts values nested deeper than four levels', () => {
    expect(sanitizeSupportContext(nested(5))).toEqual({ down: { down: { down: { down: { down: '[truncated-depth]' } } } } })
    expect(sanitizeSupportContext(nested(4))).toEqual(nested(4))
    // Even a missing value that deep is marked.
    expect(sanitizeSupportContext({ a: { b: { c: { d: { e: undefined } } } } })).toEqual({
      a: { b: { c: { d: { e: '[truncated-depth]' } } } },
    })
  })

  it('drops empty entries of objects but keeps the places of empty array items', () => {
    expect(sanitizeSupportContext({ a: null, b: undefined, c: [1, null, undefined, 'x'], d: {} })).toEqual({
      c: [1, null, null, 'x'],
      d: {},
    })
  })

  it('cleans strings like messages and writes other values as text', () => {
    expect(
      sanitizeSupportContext({ s: ' two\nlines ', n: 1.5, f: false, big: BigInt(7), sym: Symbol('x'), when: new Date(0) }),
    ).toEqual({ s: 'two lines', n: 1.5, f: false, big: '7', sym: 'Symbol(x)', when: {} })
  })
})

describe('sending', () => {
  it('builds each level’s payload and leaves out what was not given', async () => {
    host = installFakeHost({ log_support_event: () => null })
    await logSupportInfo('Auth.Signed In', ' User\nsession started. ', { reason: 'x' })
    await logSupportWarning('app.deep_link_listener_failed', 'Deep link listener failed to initialize.', { reason: 'r' })
    await logSupportError('transcription.failed', 'Failed.', { nothing: null }, 'TRX_002')
    await logSupportError('transcription.failed', 'Failed.', undefined, 'TRX_002')
    const expected: SupportLogCommandPayload[] = [
      { level: 'INFO', event: 'auth.signed_in', message: 'User session started.', context: { reason: 'x' } },
      { level: 'WARNING', event: 'app.deep_link_listener_failed', message: 'Deep link listener failed to initialize.', context: { reason: 'r' } },
      { level: 'ERROR', event: 'transcription.failed', message: 'Failed.', code: 'TRX_002' },
      { level: 'ERROR', event: 'transcription.failed', message: 'Failed.', code: 'TRX_002' },
    ]
    expect(sentPayloads()).toEqual(expected)
  })

  it.each([
    ['an array', ['a']],
    ['a string', 'text'],
    ['a number', 5],
    ['an object whose entries all vanish', { a: null, b: undefined }],
    ['an empty object', {}],
  ])('sends no context for %s', async (_what, context) => {
    host = installFakeHost({ log_support_event: () => null })
    await logSupportInfo('app.test', 'm', context as never)
    expect(sentPayloads()).toEqual([{ level: 'INFO', event: 'app.test', message: 'm' }])
  })

  it('sends a context of sensitive keys only with every value redacted', async () => {
    host = installFakeHost({ log_support_event: () => null })
    await logSupportInfo('app.test', 'm', { token: 't', apiKey: 'k', session_id: 's' })
    expect(sentPayloads()).toEqual([
      { level: 'INFO', event: 'app.test', message: 'm', context: { token: '[redacted]', apiKey: '[redacted]', session_id: '[redacted]' } },
    ])
  })

  it('still sends the event when its context cannot be read', async () => {
    host = installFakeHost({ log_support_event: () => null })
    const hostile = {
      get reason(): string {
        throw new Error('getter')
      },
    }
    await logSupportInfo('app.test', 'm', hostile)
    expect(sentPayloads()).toEqual([{ level: 'INFO', event: 'app.test', message: 'm' }])
  })
})

describe('failures', () => {
  it.each([
    ['the command fails', () => installFakeHost({ log_support_event: () => { throw 'Invalid level' } })],
    ['the command is unknown to the host', () => installFakeHost()],
    ['there is no host at all', () => undefined],
  ])('never reject and print nothing when %s', async (_what, arrange) => {
    host = arrange()
    await expect(logSupportInfo('app.test', 'm')).resolves.toBeUndefined()
    await expect(logSupportWarning('app.test', 'm', { a: 1 }, 'APP_001')).resolves.toBeUndefined()
    await expect(logSupportError('app.test', 'm', { a: 1 }, 'APP_002')).resolves.toBeUndefined()
    expect(consoleLines).toEqual([])
  })

  it('sends nothing in a plain browser', async () => {
    const send = vi.spyOn(backendApi, 'logSupportEvent')
    await logSupportInfo('app.test', 'm')
    await logSupportError('app.test', 'm', { a: 1 }, 'APP_002')
    expect(send).not.toHaveBeenCalled()
  })
})
