import type { ModelDownloadProgress, ModelDownloadResult } from '../bridge/types'
import { i18n, initTranslations } from '../i18n/i18n'
import { getUserFriendlyError, isNetworkError } from '../kit/userFriendlyError'
import type { Connectivity } from './connectivity'
import { completeDelayMs, createDownloadFlow, friendlyDownloadError, type DownloadState } from './downloadFlow'

beforeAll(() => initTranslations('en'))
afterEach(() => vi.useRealTimers())

const offlineText = 'Unable to download model. Please check your internet connection and try again.'
const ownTexts = () =>
  ['errors:connectivity.downloadOffline', 'errors:connectivity.network', 'errors:connectivity.operationFailed'].map((k) => i18n.t(k))
const friendly = (error: unknown) => friendlyDownloadError(error, { friendly: (e) => getUserFriendlyError(e, 'download'), ownTexts: ownTexts() })

function setup({ online = true, cachedOffline = false }: { online?: boolean; cachedOffline?: boolean } = {}) {
  let emit: (payload: ModelDownloadProgress) => void = () => {}
  let answer!: (result: ModelDownloadResult) => void
  let refuse!: (error: unknown) => void
  const log: string[] = []
  const connectivity: Connectivity = {
    check: vi.fn(async () => (online ? { isOnline: true } : { isOnline: false, error: 'No internet connection detected' })),
    clearCache: vi.fn(() => void log.push('clear')),
    lastKnownOffline: () => cachedOffline,
  }
  const unlisten = vi.fn(async () => void log.push('unlisten'))
  const downloadModel = vi.fn(
    (id: string) =>
      new Promise<ModelDownloadResult>((resolve, reject) => {
        log.push(`download ${id}`)
        answer = resolve
        refuse = reject
      }),
  )
  const states: DownloadState[] = []
  const onComplete = vi.fn()
  const flow = createDownloadFlow(
    {
      downloadModel,
      listen: async (handler) => {
        log.push('listen')
        emit = handler
        return unlisten
      },
      connectivity,
      friendlyError: friendly,
      isNetworkError,
      texts: { checking: 'Checking connection...', preparing: 'Preparing download...', ready: 'Model ready!', offline: offlineText },
    },
    (state) => states.push(state),
    onComplete,
  )
  const last = () => states[states.length - 1]
  return {
    flow,
    states,
    last,
    log,
    connectivity,
    downloadModel,
    unlisten,
    onComplete,
    emit: (payload: Partial<ModelDownloadProgress>) => emit(payload as ModelDownloadProgress),
    answer: (result: ModelDownloadResult) => answer(result),
    refuse: (error: unknown) => refuse(error),
  }
}

const flush = () => new Promise<void>((resolve) => queueMicrotask(resolve)).then(() => Promise.resolve())
async function settle() {
  for (let i = 0; i < 5; i++) await flush()
}

describe('model download run', () => {
  it('goes through the phases the events and the result give, and completes 1.5 s after success', async () => {
    vi.useFakeTimers()
    const run = setup()
    const done = run.flow.start('base', false)
    expect(run.states[0]).toEqual({ phase: 'downloading', progress: 0, message: 'Checking connection...', error: null })
    await settle()
    expect(run.log).toEqual(['listen', 'download base'])
    expect(run.last().message).toBe('Preparing download...')
    run.emit({ progress: 0, status: 'preparing', message: 'Preparing to download model...' })
    run.emit({ progress: 42.5, status: 'downloading', message: 'Downloading Base: 60 of 142 MB', timestamp: 3 })
    expect(run.last()).toMatchObject({ phase: 'downloading', progress: 42.5, message: 'Downloading Base: 60 of 142 MB' })
    run.emit({ progress: 99, status: 'verifying', message: 'Verifying...' })
    expect(run.last().phase).toBe('verifying')
    run.emit({ progress: 100, status: 'complete', message: 'Model download complete!' })
    expect(run.last().phase).toBe('complete')
    expect(run.onComplete).not.toHaveBeenCalled()
    run.answer({ success: true, model_path: '/models/base/ggml-base.bin' })
    await done
    expect(run.last()).toEqual({ phase: 'complete', progress: 100, message: 'Model ready!', error: null })
    expect(run.unlisten).toHaveBeenCalledTimes(1)
    vi.advanceTimersByTime(completeDelayMs - 1)
    expect(run.onComplete).not.toHaveBeenCalled()
    vi.advanceTimersByTime(1)
    expect(run.onComplete).toHaveBeenCalledTimes(1)
  })

  it('refuses at once when offline, without listening or downloading', async () => {
    const run = setup({ online: false })
    await run.flow.start('small', false)
    expect(run.last()).toMatchObject({ phase: 'error', error: offlineText })
    expect(run.downloadModel).not.toHaveBeenCalled()
    expect(run.log).toEqual([])
  })

  it('checks afresh when the remembered answer says offline', async () => {
    const run = setup({ cachedOffline: true })
    const done = run.flow.start('small', false)
    await settle()
    expect(run.log[0]).toBe('clear')
    expect(run.connectivity.check).toHaveBeenCalledTimes(1)
    run.answer({ success: true })
    await done
  })

  it('downloads from a local mirror or folder without asking whether the machine is online', async () => {
    const run = setup({ online: false })
    const done = run.flow.start('base', true)
    await settle()
    expect(run.connectivity.check).not.toHaveBeenCalled()
    expect(run.downloadModel).toHaveBeenCalledWith('base')
    run.answer({ success: true })
    await done
    expect(run.last().phase).toBe('complete')
  })

  it.each([
    ['no error text', { success: false }, 'Operation failed. Please try again.', false],
    ['the wrapper’s offline text', { success: false, error: offlineText }, offlineText, true],
    ['an exit-code text', { success: false, error: 'Download failed with exit code: 3' }, 'Download failed with exit code: 3', false],
    [
      'a network error',
      { success: false, error: 'Network error occurred. Please check your connection and try again.' },
      'Network error occurred. Please check your connection and try again.',
      true,
    ],
  ])('shows a failed result with %s', async (_, result, shown, clears) => {
    const run = setup()
    const done = run.flow.start('fast2', false)
    await settle()
    run.answer(result)
    await done
    expect(run.last()).toMatchObject({ phase: 'error', error: shown })
    expect(run.connectivity.clearCache).toHaveBeenCalledTimes(clears ? 1 : 0)
    expect(run.unlisten).toHaveBeenCalledTimes(1)
    expect(run.onComplete).not.toHaveBeenCalled()
  })

  it('maps a thrown error and stops listening', async () => {
    const run = setup()
    const done = run.flow.start('base', false)
    await settle()
    run.refuse(new TypeError('Failed to fetch'))
    await done
    expect(run.last()).toMatchObject({ phase: 'error', error: 'Network error occurred. Please check your connection and try again.' })
    expect(run.connectivity.clearCache).toHaveBeenCalled()
    expect(run.unlisten).toHaveBeenCalledTimes(1)
  })

  it('ignores a run that was reset: no late state and no completion', async () => {
    vi.useFakeTimers()
    const run = setup()
    const first = run.flow.start('base', false)
    await settle()
    run.flow.reset()
    expect(run.last()).toEqual({ phase: 'idle', progress: 0, message: '', error: null })
    run.emit({ progress: 50, status: 'downloading', message: 'late' })
    run.answer({ success: true })
    await first
    vi.advanceTimersByTime(completeDelayMs)
    expect(run.last().phase).toBe('idle')
    expect(run.onComplete).not.toHaveBeenCalled()
  })

  it('cancels the pending completion when the dialog is reset in the complete phase', async () => {
    vi.useFakeTimers()
    const run = setup()
    const done = run.flow.start('base', false)
    await settle()
    run.answer({ success: true })
    await done
    run.flow.reset()
    vi.advanceTimersByTime(completeDelayMs)
    expect(run.onComplete).not.toHaveBeenCalled()
  })
})
