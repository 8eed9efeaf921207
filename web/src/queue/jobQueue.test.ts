import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createJobQueue, recentFilesSaveDelayMs, type QueueDeps } from './jobQueue'
import { recentFilesKey, type StartOptions, type SubtitleGenerationResult, type TranscriptionResult } from './records'

function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

// A host whose jobs end only when the test says so, and whose events the test can send.
function setup(overrides: Partial<QueueDeps> = {}) {
  const transcriptions: { options: unknown; done: ReturnType<typeof deferred<TranscriptionResult>> }[] = []
  const subtitles: { options: unknown; done: ReturnType<typeof deferred<SubtitleGenerationResult>> }[] = []
  const handlers = new Map<string, Set<(payload: unknown) => void>>()
  const calls: string[] = []
  const toasts: [string, string | undefined][] = []
  const events: [string, string, string | undefined, unknown][] = []
  let clock = 1_700_000_000_000
  const host = {
    isDesktopShell: true,
    transcribeAudio: vi.fn((options: unknown) => {
      const done = deferred<TranscriptionResult>()
      transcriptions.push({ options, done })
      return done.promise
    }),
    generateSubtitles: vi.fn((options: unknown) => {
      const done = deferred<SubtitleGenerationResult>()
      subtitles.push({ options, done })
      return done.promise
    }),
    cancelTranscription: vi.fn(async () => {
      calls.push('cancel_transcription')
      return true
    }),
    deleteIncompleteSubtitleProjects: vi.fn(async () => {
      calls.push('delete_incomplete_subtitle_projects')
      return 0
    }),
    listen: vi.fn(async <T>(event: string, handler: (payload: T) => void) => {
      const set = handlers.get(event) ?? new Set()
      handlers.set(event, set)
      const h = handler as (payload: unknown) => void
      set.add(h)
      return () => void set.delete(h)
    }),
  }
  let token: string | null = null
  const deps: QueueDeps = {
    host,
    toast: (message, type) => void toasts.push([message, type]),
    log: {
      info: (event, _message, context) => void events.push(['INFO', event, undefined, context]),
      warning: (event, _message, code, context) => void events.push(['WARNING', event, code, context]),
      error: (event, _message, code, context) => void events.push(['ERROR', event, code, context]),
    },
    timers: { setTimeout: (fn, ms) => setTimeout(fn, ms) },
    now: () => clock++,
    computeDevice: () => 'cpu',
    token: { get: () => token, set: (t) => void (token = t) },
    fetchHfToken: vi.fn(async () => null),
    storage: window.localStorage,
    ...overrides,
  }
  const queue = createJobQueue(deps)
  const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload))
  const file = (id: string) => queue.getSnapshot().files.find((row) => row.id === id)
  const subtitle = (id: string) => queue.getSnapshot().subtitleRows.find((row) => row.id === id)
  return { queue, host, deps, transcriptions, subtitles, calls, toasts, events, emit, file, subtitle, handlers }
}

const options = (extra: Partial<StartOptions> = {}): StartOptions => ({
  audio_path: '/media/a.wav',
  model: 'small',
  enable_diarization: false,
  ...extra,
})
const subtitleOptions = { language: null, model: 'base', maxWordsPerSegment: 8, maxSegmentDuration: 5 }
const ok: TranscriptionResult = { success: true, output_file: '/t/1/transcript.txt', transcription_id: '1' }
const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  localStorage.clear()
})
afterEach(() => vi.useRealTimers())

describe('starting and queueing', () => {
  it('starts at once when idle and completes the request with device and cached token', async () => {
    const s = setup()
    s.deps.token.set('tok')
    const id = s.queue.startUploadTranscription('a', '/media/a.wav', options())
    await flush()
    expect(s.file(id)).toMatchObject({ status: 'processing', progress: 0, progressText: 'Preparing...', duration: '--:--' })
    expect(s.transcriptions[0].options).toMatchObject({ force_cpu: true, hf_token: 'tok', model: 'small' })
  })

  it.each([
    ['transcription behind a transcription', 'file'],
    ['subtitle job behind a transcription', 'subtitle'],
  ])('queues a %s', async (_name, kind) => {
    const s = setup()
    s.queue.startUploadTranscription('a', '/media/a.wav', options())
    await flush()
    const id =
      kind === 'file'
        ? s.queue.startUploadTranscription('b', '/media/b.wav', options())
        : s.queue.startSubtitleGeneration('v', '/media/v.mp4', subtitleOptions)
    const row = kind === 'file' ? s.file(id) : s.subtitle(id)
    expect(row).toMatchObject({ status: 'queued', progressText: 'In queue' })
    expect(s.transcriptions).toHaveLength(1)
    expect(s.subtitles).toHaveLength(0)
  })

  it('queues a transcription behind a subtitle job', async () => {
    const s = setup()
    s.queue.startSubtitleGeneration('v', '/media/v.mp4', subtitleOptions)
    const id = s.queue.startUploadTranscription('b', '/media/b.wav', options())
    await flush()
    expect(s.file(id)).toMatchObject({ status: 'queued', progressText: 'In queue' })
    expect(s.transcriptions).toHaveLength(0)
  })

  it('starts the next transcription 600 ms after a job ends', async () => {
    const s = setup()
    s.queue.startUploadTranscription('a', '/media/a.wav', options())
    await flush()
    const b = s.queue.startUploadTranscription('b', '/media/b.wav', options())
    s.transcriptions[0].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(599)
    expect(s.transcriptions).toHaveLength(1)
    expect(s.file(b)?.status).toBe('queued')
    await vi.advanceTimersByTimeAsync(1)
    expect(s.transcriptions).toHaveLength(2)
    expect(s.file(b)).toMatchObject({ status: 'processing', progressText: 'Preparing...' })
  })

  it('runs waiting transcriptions before waiting subtitle jobs, the subtitle job 650 ms after', async () => {
    const s = setup()
    s.queue.startUploadTranscription('a', '/media/a.wav', options())
    await flush()
    const v = s.queue.startSubtitleGeneration('v', '/media/v.mp4', subtitleOptions)
    s.queue.startUploadTranscription('b', '/media/b.wav', options())
    s.transcriptions[0].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(600)
    expect(s.transcriptions).toHaveLength(2)
    expect(s.subtitles).toHaveLength(0)

    s.transcriptions[1].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(649)
    expect(s.subtitles).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(s.subtitles).toHaveLength(1)
    expect(s.subtitle(v)).toMatchObject({ status: 'processing', progressText: 'Preparing...' })
    expect(s.subtitles[0].options).toEqual({
      video_path: '/media/v.mp4',
      language: null,
      model: 'base',
      max_words_per_segment: 8,
      max_segment_duration: 5,
      force_cpu: true,
    })
  })

  it('gives two requests in one millisecond two row ids', () => {
    const s = setup({ now: () => 42 })
    const a = s.queue.startUploadTranscription('a', '/a.wav', options())
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    expect(a).not.toBe(b)
  })
})

describe('progress and results', () => {
  it.each([
    [{ progress: 40, message: 'Transcribing audio' }, { progress: 40, progressText: 'Transcribing audio' }],
    [{ progress: 5, message: 'Skipping diarization (no token)' }, { progress: 5, progressText: 'Initializing...' }],
  ])('shows the progress event %j', async (payload, expected) => {
    const s = setup()
    const id = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    s.emit('transcription-progress', payload)
    expect(s.file(id)).toMatchObject(expected)
  })

  it.each([
    [3725.4, '1:02:05'],
    [59.6, '01:00'],
    [3600, '1:00:00'],
    [5, '00:05'],
    [null, '00:00'],
  ])('shows a duration of %s s as %s', async (seconds, shown) => {
    const s = setup()
    const id = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    s.emit('transcription-duration', { duration: seconds })
    expect(s.file(id)?.duration).toBe(shown)
  })

  it('stops listening to transcription progress when the job ends', async () => {
    const s = setup()
    const id = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    s.transcriptions[0].done.resolve(ok)
    await flush()
    s.emit('transcription-progress', { progress: 3, message: 'late' })
    expect(s.file(id)).toMatchObject({ status: 'completed', progress: 100, progressText: 'Complete!' })
  })

  it.each([
    ['a failure with a message', { success: false, error: 'model missing' }, 'model missing'],
    ['a failure without one', { success: false, error: '' }, 'Transcription failed'],
    [
      'a video without sound, said briefly',
      { success: false, error: 'Could not decode audio from /tmp/qv-1/17/clip.mp4: Output file #0 does not contain any stream' },
      'This file has no audio track that can be read.',
    ],
  ])('marks the row failed on %s', async (_name, result, shown) => {
    const s = setup()
    const id = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    s.transcriptions[0].done.resolve(result)
    await flush()
    expect(s.file(id)).toMatchObject({ status: 'failed', progress: 0, errorMessage: shown })
    expect(s.file(id)?.progressText).toBeUndefined()
    expect(s.toasts).toContainEqual([shown, 'error'])
    // The host wrote the failure of a job it answered; it is not written twice.
    expect(s.events).toEqual([])
  })

  it('marks the row failed with the text of a thrown error', async () => {
    const s = setup()
    const id = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    s.transcriptions[0].done.reject(new Error('bridge gone'))
    await flush()
    expect(s.file(id)).toMatchObject({ status: 'failed', errorMessage: 'bridge gone' })
    expect(s.events).toEqual([['ERROR', 'transcription.failed', 'TRX_002', { reason: 'bridge gone' }]])
  })

  it('writes the stored rows once after a burst of changes, with the rows of its end', async () => {
    const writes: string[] = []
    const storage = { getItem: () => null, setItem: (_key: string, value: string) => void writes.push(value), removeItem: () => {} }
    const s = setup({ storage })
    const listed = (count: number) =>
      Array.from({ length: count }, (_, i) => ({ id: String(i), name: `f${i}`, created: '', status: 'completed' as const, service: 'Transcription' as const, uploadedAt: '', duration: '', model: '' }))
    s.queue.reloadFiles(listed(10000))
    s.queue.reloadFiles(listed(3))
    s.queue.updateFileRow('1', { name: 'renamed' })
    await vi.advanceTimersByTimeAsync(recentFilesSaveDelayMs - 1)
    expect(writes).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    expect(writes.map((text) => JSON.parse(text).map((row: { name: string }) => row.name))).toEqual([['f0', 'renamed', 'f2']])
  })

  it('completes, stores the completed rows and toasts', async () => {
    const s = setup()
    const id = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    s.transcriptions[0].done.resolve(ok)
    await flush()
    expect(s.file(id)).toMatchObject({ status: 'completed', transcriptPath: '/t/1/transcript.txt', transcriptionId: '1' })
    expect(s.toasts).toContainEqual(['Transcription completed!', 'success'])
    await vi.advanceTimersByTimeAsync(recentFilesSaveDelayMs)
    expect(JSON.parse(localStorage.getItem(recentFilesKey)!)).toHaveLength(1)
    // The host writes started and completed for the job; the page adds none.
    expect(s.events).toEqual([])
  })

  it.each([
    ['an error text', { success: false, error: 'ffmpeg failed' }, 'ffmpeg failed', 'ffmpeg failed'],
    ['no error text', { success: false, error: null }, 'Generation failed', 'Subtitle generation failed'],
    ['a path in the error', { success: false, error: 'Cannot read /tmp/qv-2/18/v.mp4' }, 'Cannot read v.mp4', 'Cannot read v.mp4'],
  ])('marks a subtitle row failed with %s', async (_name, result, row, toast) => {
    const s = setup()
    const id = s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    s.subtitles[0].done.resolve(result)
    await flush()
    expect(s.subtitle(id)).toMatchObject({ status: 'failed', errorMessage: row })
    expect(s.toasts).toContainEqual([toast, 'error'])
    // The whole text, path included, is kept in the support log.
    expect(s.events).toEqual(
      result.error ? [['ERROR', 'subtitles.generation_failed', 'SUB_002', { reason: result.error }]] : [],
    )
  })

  it('completes a subtitle row under the project id, keeping the duration the event gave', async () => {
    const s = setup()
    const id = s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    s.emit('subtitle-generation-duration', { durationFormatted: '02:10' })
    expect(s.subtitle(id)?.duration).toBeUndefined() // no listener yet
    const stop = s.queue.listenToSubtitleProgress()
    await flush()
    s.emit('subtitle-generation-progress', { progress: 30, message: 'Transcribing' })
    s.emit('subtitle-generation-duration', { durationFormatted: '02:10' })
    s.subtitles[0].done.resolve({ success: true, subtitle_id: '99', subtitle_path: '/s/99/subtitles.json', duration: null })
    await flush()
    expect(s.subtitle('99')).toMatchObject({ status: 'completed', progress: 100, duration: '02:10', videoPath: '/v.mp4' })
    expect(s.toasts).toContainEqual(['Subtitles generated successfully', 'success'])
    s.emit('subtitle-generation-progress', { progress: 1, message: 'late' })
    expect(s.subtitle('99')?.progress).toBe(100)
    stop()
  })
})

describe('queue actions', () => {
  it('removes a waiting transcription: failed row, toast, never started', async () => {
    const s = setup()
    s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    s.queue.removeFromTranscriptionQueue(b)
    expect(s.file(b)).toMatchObject({ status: 'failed', errorMessage: 'Removed from queue' })
    expect(s.toasts).toContainEqual(['Removed from queue', 'success'])
    s.transcriptions[0].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.transcriptions).toHaveLength(1)
  })

  it('removes a waiting subtitle job the same way', async () => {
    const s = setup()
    s.queue.startUploadTranscription('a', '/a.wav', options())
    const v = s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    s.queue.removeFromSubtitleQueue(v)
    expect(s.subtitle(v)).toMatchObject({ status: 'failed', errorMessage: 'Removed from queue' })
    await flush()
    s.transcriptions[0].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(2000)
    expect(s.subtitles).toHaveLength(0)
  })

  it('removing the job picked as next hands on to the one after it', async () => {
    const s = setup()
    s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    const c = s.queue.startUploadTranscription('c', '/c.wav', options())
    s.transcriptions[0].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(200) // b is taken and waits for its start
    s.queue.removeFromTranscriptionQueue(b)
    await vi.advanceTimersByTimeAsync(600)
    expect(s.transcriptions).toHaveLength(2)
    expect(s.file(b)?.status).toBe('failed')
    expect(s.file(c)?.status).toBe('processing')
  })

  it('stops the running transcription: cancel, row gone, toast, cancelled event, next job starts', async () => {
    const s = setup()
    const a = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    s.queue.startUploadTranscription('b', '/b.wav', options())
    s.queue.stopAndRemoveTranscription(a)
    await flush()
    expect(s.calls).toEqual(['cancel_transcription'])
    expect(s.file(a)).toBeUndefined()
    expect(s.toasts).toContainEqual(['Transcription stopped and removed', 'success'])
    s.transcriptions[0].done.resolve({ success: false, error: 'killed' })
    await flush()
    expect(s.toasts.filter(([, type]) => type === 'error')).toEqual([])
    expect(s.events).toContainEqual(['WARNING', 'transcription.cancelled', 'TRX_003', {}])
    await vi.advanceTimersByTimeAsync(600)
    expect(s.transcriptions).toHaveLength(2)
  })

  it('stops the running subtitle job and cleans up incomplete projects 500 ms later', async () => {
    const s = setup()
    const v = s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    s.queue.stopAndRemoveSubtitleJob(v)
    await flush()
    expect(s.calls).toEqual(['cancel_transcription'])
    expect(s.subtitle(v)).toBeUndefined()
    expect(s.toasts).toContainEqual(['Subtitle generation stopped and removed', 'success'])
    await vi.advanceTimersByTimeAsync(499)
    expect(s.calls).toEqual(['cancel_transcription'])
    await vi.advanceTimersByTimeAsync(1)
    expect(s.calls).toEqual(['cancel_transcription', 'delete_incomplete_subtitle_projects'])
    s.subtitles[0].done.resolve({ success: false, error: 'killed' })
    await flush()
    expect(s.toasts.filter(([, type]) => type === 'error')).toEqual([])
  })

  it('does not cancel the running job when a row that is not running is stopped', async () => {
    const s = setup()
    s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    s.queue.stopAndRemoveTranscription(b)
    await flush()
    expect(s.calls).toEqual([])
    expect(s.file(b)).toBeUndefined()
  })
})

describe('mended faults', () => {
  it('puts a taken job back at the head when another job started during its delay', async () => {
    const s = setup()
    s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    s.transcriptions[0].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(300) // b taken, waiting; nothing runs
    s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions) // starts at once
    await vi.advanceTimersByTimeAsync(1000)
    expect(s.transcriptions).toHaveLength(1)
    expect(s.file(b)?.status).toBe('queued')
    s.subtitles[0].done.resolve({ success: true, subtitle_id: '7' })
    await vi.advanceTimersByTimeAsync(600)
    expect(s.transcriptions).toHaveLength(2)
    expect(s.file(b)?.status).toBe('processing')
  })

  it('clears a stop mark when the stopped job completes anyway, so the next failure is reported', async () => {
    const s = setup()
    const a = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    s.queue.stopAndRemoveTranscription(a)
    s.transcriptions[0].done.resolve(ok)
    await vi.advanceTimersByTimeAsync(600)
    s.transcriptions[1].done.resolve({ success: false, error: 'disk full' })
    await flush()
    expect(s.file(b)).toMatchObject({ status: 'failed', errorMessage: 'disk full' })
    expect(s.toasts).toContainEqual(['disk full', 'error'])
  })

  it('keeps the stop mark of one subtitle job from silencing the next one', async () => {
    const s = setup()
    const v = s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    const w = s.queue.startSubtitleGeneration('w', '/w.mp4', subtitleOptions)
    s.queue.stopAndRemoveSubtitleJob(v)
    s.subtitles[0].done.resolve({ success: true, subtitle_id: '5' })
    await vi.advanceTimersByTimeAsync(650)
    s.subtitles[1].done.resolve({ success: false, error: 'bad video' })
    await flush()
    expect(s.subtitle(w)).toMatchObject({ status: 'failed', errorMessage: 'bad video' })
  })

  it('a stop during the token fetch prevents the start', async () => {
    const token = deferred<string | null>()
    const s = setup({ diarizationModesNeedingToken: ['accurate'], fetchHfToken: () => token.promise })
    const a = s.queue.startUploadTranscription('a', '/a.wav', options({ enable_diarization: true, diarization_mode: 'accurate' }))
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    await flush()
    s.queue.stopAndRemoveTranscription(a)
    token.resolve('hf_abc')
    await flush()
    expect(s.host.transcribeAudio).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(600)
    expect(s.transcriptions).toHaveLength(1)
    expect(s.file(b)?.status).toBe('processing')
  })

  it('keeps the running mark of a stopped subtitle job until it really ends', async () => {
    const s = setup()
    const v = s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    s.queue.stopAndRemoveSubtitleJob(v)
    const t = s.queue.startUploadTranscription('t', '/t.wav', options())
    await flush()
    expect(s.file(t)?.status).toBe('queued')
    expect(s.transcriptions).toHaveLength(0)
    s.subtitles[0].done.resolve({ success: false, error: 'killed' })
    await vi.advanceTimersByTimeAsync(600)
    expect(s.transcriptions).toHaveLength(1)
  })

  it('never leaves a row without a job as processing', () => {
    const s = setup()
    const id = s.queue.startUploadTranscription('a', null, undefined)
    expect(s.file(id)).toMatchObject({ status: 'failed', errorMessage: 'Transcription failed' })
    // A stale in-flight row with no job behind it does not survive a reload.
    s.queue.setFiles((rows) => [{ ...rows[0], id: 'ghost', status: 'processing' }, ...rows])
    s.queue.reloadFiles([])
    expect(s.queue.getSnapshot().files).toEqual([])
  })

  it('keeps running and waiting rows through a reload of the transcription rows', async () => {
    const s = setup()
    const a = s.queue.startUploadTranscription('a', '/a.wav', options())
    await flush()
    const b = s.queue.startUploadTranscription('b', '/b.wav', options())
    s.queue.setFiles((rows) => [...rows, { ...rows[0], id: 'old', status: 'failed' }])
    const listed = { id: '1', name: 'listed', created: 'x', status: 'completed' as const, service: 'Transcription' as const, uploadedAt: 'x', duration: '01:00', model: 'base' }
    s.queue.reloadFiles([listed])
    expect(s.queue.getSnapshot().files.map((row) => row.id)).toEqual([b, a, '1'])
  })

  it('keeps running and waiting subtitle rows through a failed reload', async () => {
    const s = setup()
    const v = s.queue.startSubtitleGeneration('v', '/v.mp4', subtitleOptions)
    const w = s.queue.startSubtitleGeneration('w', '/w.mp4', subtitleOptions)
    s.queue.setSubtitleRows((rows) => [...rows, { id: '3', name: 'done', created: 'x', status: 'completed' }])
    s.queue.reloadSubtitleRows([])
    expect(s.queue.getSnapshot().subtitleRows.map((row) => row.id)).toEqual([w, v])
  })

  it.each([
    ['no mode needs a token', [], 'accurate', true, undefined],
    ['the fast mode needs none', ['accurate'], 'fast', true, undefined],
  ])('runs diarization offline when %s', async (_name, modes, mode, started) => {
    const s = setup({ diarizationModesNeedingToken: modes })
    s.queue.startUploadTranscription('a', '/a.wav', options({ enable_diarization: true, diarization_mode: mode }))
    await flush()
    expect(s.transcriptions.length > 0).toBe(started)
    expect(s.deps.fetchHfToken).not.toHaveBeenCalled()
  })

  it('keeps the token gate for a mode that needs one', async () => {
    const s = setup({ diarizationModesNeedingToken: ['accurate'] })
    const a = s.queue.startUploadTranscription('a', '/a.wav', options({ enable_diarization: true, diarization_mode: 'accurate' }))
    await flush()
    const text =
      'Speaker identification requires a valid HuggingFace token for pyannote/embedding. Please configure hf_token in app settings.'
    expect(s.host.transcribeAudio).not.toHaveBeenCalled()
    expect(s.file(a)).toMatchObject({ status: 'failed', errorMessage: text })
    expect(s.toasts).toContainEqual([text, 'error'])
    expect(s.events).toContainEqual(['ERROR', 'transcription.failed', 'TRX_001', { reason: 'missing_hf_token_for_diarization' }])
  })

  it('fetches and caches the token for a mode that needs one', async () => {
    const s = setup({ diarizationModesNeedingToken: ['accurate'], fetchHfToken: vi.fn(async () => 'hf_x') })
    s.queue.startUploadTranscription('a', '/a.wav', options({ enable_diarization: true, diarization_mode: 'accurate' }))
    await flush()
    expect(s.transcriptions[0].options).toMatchObject({ hf_token: 'hf_x' })
    expect(s.deps.token.get()).toBe('hf_x')
  })
})
