import { listenForOpenedUrls } from './deepLink'
import { listenToEvent, subscribeToEvent, type EventMessage } from './events'
import { installFakeHost, type FakeHost } from './fakeHost'
import { missingBridgeText } from './ipc'
import type { ProgressPayload } from './types'

let host: FakeHost | undefined
afterEach(() => {
  host?.uninstall()
  host = undefined
})

describe('listenToEvent', () => {
  it('registers a lasting callback with the event plugin and delivers broadcasts in order', async () => {
    host = installFakeHost()
    const seen: EventMessage<ProgressPayload>[] = []
    await listenToEvent('transcription-progress', (m) => seen.push(m))
    const [listen] = host.callsOf('plugin:event|listen')
    expect(listen.args).toEqual({ event: 'transcription-progress', target: { kind: 'Any' }, handler: expect.any(Number) })

    for (const progress of [10, 20, 30]) host.emit('transcription-progress', { progress, message: `at ${progress}` })
    host.emit('transcription-duration', { duration: 5 })
    expect(seen.map((m) => m.payload.progress)).toEqual([10, 20, 30])
    expect(seen[0]).toEqual({ event: 'transcription-progress', id: expect.any(Number), payload: { progress: 10, message: 'at 10' } })
  })

  it('reaches every listener of one broadcast', async () => {
    host = installFakeHost()
    const got: string[] = []
    await listenToEvent('summary-progress', () => got.push('a'))
    await listenToEvent('summary-progress', () => got.push('b'))
    host.emit('summary-progress', { progress: 1, message: 'x' })
    expect(got).toEqual(['a', 'b'])
  })

  it('stops delivering after the end function, and ends only once', async () => {
    host = installFakeHost()
    const got: number[] = []
    const other: number[] = []
    const stop = await listenToEvent('model-download-progress', (m) => got.push(m.payload.progress))
    await listenToEvent('model-download-progress', (m) => other.push(m.payload.progress))
    host.emit('model-download-progress', { progress: 1, message: '', status: 'downloading' })
    expect(host.callsOf('plugin:event|listen')).toHaveLength(2)

    await stop()
    await stop()
    host.emit('model-download-progress', { progress: 2, message: '', status: 'downloading' })
    expect(got).toEqual([1])
    expect(other).toEqual([1, 2])
    const unlistens = host.callsOf('plugin:event|unlisten')
    expect(unlistens).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'model-download-progress', eventId: 1 } }])
    expect(host.listenerCount('model-download-progress')).toBe(1)
  })

  it('drops a broadcast that arrives while the listening is ending', async () => {
    host = installFakeHost()
    const got: unknown[] = []
    const stop = await listenToEvent('dictation-text', (m) => got.push(m.payload))
    // The host still knows the listener until the unlisten call is handled.
    const ending = stop()
    host.emit('dictation-text', { lineNumber: 0, text: 'late' })
    await ending
    expect(got).toEqual([])
  })

  it('rejects with the host error and leaves no callback behind', async () => {
    host = installFakeHost()
    host.fail('plugin:event|listen', 'plugin:event|listen not allowed')
    const before = host.callbackCount()
    await expect(listenToEvent('summary-progress', () => {})).rejects.toBe('plugin:event|listen not allowed')
    expect(host.callbackCount()).toBe(before)
  })

  it('rejects in a plain browser', async () => {
    await expect(listenToEvent('summary-progress', () => {})).rejects.toBe(missingBridgeText)
  })
})

describe('subscribeToEvent', () => {
  afterEach(() => vi.restoreAllMocks())

  it('logs a failed subscription and answers an end function that does nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    host = installFakeHost()
    host.fail('plugin:event|listen', 'refused')
    const stop = await subscribeToEvent('cloud-download-progress', () => {})
    await stop()
    expect(error).toHaveBeenCalledWith(expect.stringContaining('cloud-download-progress'), 'refused')
    expect(host.callsOf('plugin:event|unlisten')).toEqual([])
  })

  it('subscribes like listenToEvent inside the host', async () => {
    host = installFakeHost()
    const got: number[] = []
    const stop = await subscribeToEvent('youtube-download-progress', (m) => got.push(m.payload.progress))
    host.emit('youtube-download-progress', { progress: 40, message: 'x' })
    await stop()
    host.emit('youtube-download-progress', { progress: 50, message: 'x' })
    expect(got).toEqual([40])
  })

  it('subscribes to nothing in a plain browser, quietly', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const stop = await subscribeToEvent('summary-progress', () => {})
    await stop()
    expect(error).not.toHaveBeenCalled()
  })
})

describe('listenForOpenedUrls', () => {
  it('hands the handler the list of opened URLs', async () => {
    host = installFakeHost()
    const got: string[][] = []
    const stop = await listenForOpenedUrls((urls) => got.push(urls))
    expect(host.callsOf('plugin:event|listen')[0].args.event).toBe('deep-link://new-url')
    host.emit('deep-link://new-url', ['brevin://auth-callback#a=1'])
    await stop()
    host.emit('deep-link://new-url', ['brevin://auth-callback#a=2'])
    expect(got).toEqual([['brevin://auth-callback#a=1']])
  })
})
