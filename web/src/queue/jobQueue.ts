// The one-job-at-a-time queue for transcriptions and subtitle generations. Plain module:
// the clock, timers, host calls, toast and support log come in from outside, so the
// timings and every path can be driven by tests; React only subscribes to its rows.
import { shortBackendError } from '../kit/shortError'
import type { ShowToast } from '../kit/toastSlot'
import {
  formatDate,
  formatDateTime,
  formatDuration,
  mergeReload,
  saveRecentFiles,
  type FileItem,
  type QueuedTranscription,
  type StartOptions,
  type SubtitleGenerationOptions,
  type SubtitleGenerationResult,
  type SubtitleJob,
  type SubtitleRequestOptions,
  type SubtitleRow,
  type TranscriptionOptions,
  type TranscriptionResult,
} from './records'
import { queueTexts } from './texts'

export type Unlisten = () => void

export interface QueueHost {
  isDesktopShell: boolean
  transcribeAudio(options: TranscriptionOptions): Promise<TranscriptionResult>
  generateSubtitles(options: SubtitleGenerationOptions): Promise<SubtitleGenerationResult>
  cancelTranscription(): Promise<unknown>
  deleteIncompleteSubtitleProjects(): Promise<unknown>
  listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten>
}

export type SupportContext = Record<string, unknown>

export interface SupportLog {
  info(event: string, message: string, context?: SupportContext): void
  warning(event: string, message: string, code: string, context?: SupportContext): void
  error(event: string, message: string, code: string, context?: SupportContext): void
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown
}

export interface QueueDeps {
  host: QueueHost
  toast: ShowToast
  log: SupportLog
  timers: Timers
  now(): number
  computeDevice(): 'gpu' | 'cpu'
  /** The diarization token cached by the start sequence. */
  token: { get(): string | null; set(token: string): void }
  fetchHfToken(): Promise<string | null>
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> | null
  /**
   * Diarization modes for which the back end needs the model-hub token. Ours needs it
   * for none, so diarization runs offline; a back end that does lists its modes here.
   */
  diarizationModesNeedingToken?: readonly string[]
}

export interface QueueSnapshot {
  files: FileItem[]
  subtitleRows: SubtitleRow[]
}

interface ProgressPayload {
  progress?: number
  message?: string
}

/** How long after a change of the rows their stored copy is written. */
export const recentFilesSaveDelayMs = 1000

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error))

export function createJobQueue(deps: QueueDeps) {
  const { host, toast, log, timers } = deps
  const modesNeedingToken = deps.diarizationModesNeedingToken ?? []

  let snapshot: QueueSnapshot = { files: [], subtitleRows: [] }
  const listeners = new Set<() => void>()

  const transcriptionQueue: QueuedTranscription[] = []
  const subtitleQueue: SubtitleJob[] = []
  let runningTranscription: string | null = null
  let runningSubtitle: string | null = null
  // Taken from a queue and waiting for its start delay.
  let nextTranscription: QueuedTranscription | null = null
  let nextSubtitle: SubtitleJob | null = null
  // Stop marks belong to the stopped job's row id and end with that job.
  const stoppedTranscriptions = new Set<string>()
  const stoppedSubtitles = new Set<string>()
  let lastId = 0

  const emit = () => listeners.forEach((listener) => listener())

  // The stored copy is the whole list as text: with a big library that is tens of
  // milliseconds, so it is written at most once a second (a load and its progress events
  // come in bursts), with the rows of that moment, instead of on every change.
  let saveScheduled = false
  function scheduleSave() {
    if (saveScheduled) return
    saveScheduled = true
    timers.setTimeout(() => {
      saveScheduled = false
      saveRecentFiles(deps.storage, snapshot.files)
    }, recentFilesSaveDelayMs)
  }

  function setFiles(update: (rows: FileItem[]) => FileItem[]) {
    const files = update(snapshot.files)
    if (files === snapshot.files) return
    snapshot = { ...snapshot, files }
    scheduleSave()
    emit()
  }

  function setSubtitleRows(update: (rows: SubtitleRow[]) => SubtitleRow[]) {
    const subtitleRows = update(snapshot.subtitleRows)
    if (subtitleRows === snapshot.subtitleRows) return
    snapshot = { ...snapshot, subtitleRows }
    emit()
  }

  function patch<T extends { id: string }>(rows: T[], id: string, fields: Partial<T>): T[] {
    if (!rows.some((row) => row.id === id)) return rows
    return rows.map((row) => (row.id === id ? { ...row, ...fields } : row))
  }

  const updateFileRow = (id: string, fields: Partial<FileItem>) => setFiles((rows) => patch(rows, id, fields))
  const updateSubtitleRow = (id: string, fields: Partial<SubtitleRow>) =>
    setSubtitleRows((rows) => patch(rows, id, fields))

  // Row ids are the time in milliseconds; two requests in one millisecond still get two ids.
  function newRowId(): string {
    const id = Math.max(deps.now(), lastId + 1)
    lastId = id
    return String(id)
  }

  const jobRunning = () => runningTranscription !== null || runningSubtitle !== null

  function hasJob(id: string): boolean {
    return (
      id === runningTranscription ||
      id === runningSubtitle ||
      nextTranscription?.fileId === id ||
      nextSubtitle?.projectId === id ||
      transcriptionQueue.some((entry) => entry.fileId === id) ||
      subtitleQueue.some((job) => job.projectId === id)
    )
  }

  function completeOptions(options: StartOptions): TranscriptionOptions {
    const token = deps.token.get()
    const complete: TranscriptionOptions = { ...options, force_cpu: deps.computeDevice() === 'cpu' }
    if (token) complete.hf_token = token
    else delete complete.hf_token
    return complete
  }

  const needsToken = (options: TranscriptionOptions) =>
    options.enable_diarization && modesNeedingToken.includes(options.diarization_mode ?? '')

  async function ensureDiarizationToken(options: TranscriptionOptions): Promise<TranscriptionOptions> {
    if (!needsToken(options) || options.hf_token) return options
    let token = deps.token.get()
    if (!token) {
      try {
        token = await deps.fetchHfToken()
        if (token) deps.token.set(token)
      } catch (error) {
        console.error('Failed to fetch diarization token:', error)
        token = null
      }
    }
    return token ? { ...options, hf_token: token } : options
  }

  function startUploadTranscription(name: string, audioPath: string | null | undefined, options?: StartOptions) {
    const now = new Date(deps.now())
    const id = newRowId()
    const row: FileItem = {
      id,
      name,
      created: formatDateTime(now),
      status: 'processing',
      progress: 0,
      progressText: queueTexts.preparing,
      service: 'Transcription',
      uploadedAt: formatDate(now),
      duration: '--:--',
      model: options?.model || 'base',
      audioPath: audioPath ?? undefined,
    }
    if (!options || !audioPath) {
      // Nothing can run for this row; it must not sit there as "processing".
      row.status = 'failed'
      row.progress = 0
      row.progressText = undefined
      row.errorMessage = queueTexts.transcriptionFailed
      setFiles((rows) => [row, ...rows])
      return id
    }
    setFiles((rows) => [row, ...rows])
    enqueueTranscription(id, completeOptions({ ...options, audio_path: options.audio_path || audioPath }))
    return id
  }

  function startImportTranscription(
    name: string,
    audioPath: string,
    itemId: string,
    options: StartOptions,
    service: 'YouTube' | 'Cloud',
  ) {
    const now = new Date(deps.now())
    const row: FileItem = {
      id: itemId,
      name,
      created: formatDate(now),
      status: 'processing',
      progress: 0,
      progressText: queueTexts.preparing,
      service,
      uploadedAt: formatDate(now),
      duration: '--:--',
      model: options.model || 'base',
      audioPath,
      transcriptionId: itemId,
    }
    setFiles((rows) => [row, ...rows.filter((r) => r.id !== itemId)])
    enqueueTranscription(itemId, completeOptions({ ...options, audio_path: options.audio_path || audioPath }))
  }

  function enqueueTranscription(rowId: string, options: TranscriptionOptions) {
    if (jobRunning()) {
      updateFileRow(rowId, { status: 'queued', progress: 0, progressText: queueTexts.inQueue })
      transcriptionQueue.push({ fileId: rowId, options })
      return
    }
    void runQueuedTranscription(rowId, options)
  }

  // The row and the toast say it briefly; the support log has the whole text.
  function failTranscription(rowId: string, error: string) {
    const message = shortBackendError(error)
    updateFileRow(rowId, { status: 'failed', progress: 0, progressText: undefined, errorMessage: message })
    toast(message, 'error')
  }

  function cancelledTranscription() {
    log.warning('transcription.cancelled', 'Transcription was cancelled by the user.', 'TRX_003', {})
  }

  async function runQueuedTranscription(rowId: string, options: TranscriptionOptions) {
    runningTranscription = rowId
    updateFileRow(rowId, { status: 'processing', progress: 0, progressText: queueTexts.preparing })
    const registrations: Promise<Unlisten | null>[] = []
    try {
      if (host.isDesktopShell) {
        const listen = <T>(event: string, handler: (payload: T) => void) =>
          registrations.push(
            host.listen<T>(event, handler).catch((error) => {
              console.error(`Failed to listen to ${event}:`, error)
              return null
            }),
          )
        listen<ProgressPayload>('transcription-progress', (payload) => {
          const message = payload?.message ?? ''
          updateFileRow(rowId, {
            progress: payload?.progress ?? 0,
            progressText: message.includes('Skipping diarization') ? queueTexts.initializing : message,
          })
        })
        listen<{ duration?: number | null }>('transcription-duration', (payload) => {
          updateFileRow(rowId, { duration: formatDuration(payload?.duration) })
        })
        // Progress of the first moments must not be lost to a late registration.
        await Promise.all(registrations)
      }

      const request = await ensureDiarizationToken(options)
      if (stoppedTranscriptions.has(rowId)) {
        cancelledTranscription()
        return
      }
      if (needsToken(request) && !request.hf_token) {
        log.error('transcription.failed', 'Failed to process audio file.', 'TRX_001', {
          reason: 'missing_hf_token_for_diarization',
        })
        updateFileRow(rowId, {
          status: 'failed',
          progress: 0,
          progressText: undefined,
          errorMessage: queueTexts.missingToken,
        })
        toast(queueTexts.missingToken, 'error')
        return
      }

      // The host writes the job's started, completed and failed events.
      const result = await host.transcribeAudio(request)
      if (result.success) {
        updateFileRow(rowId, {
          status: 'completed',
          progress: 100,
          progressText: queueTexts.complete,
          transcriptPath: result.output_file ?? undefined,
          transcriptionId: result.transcription_id ?? undefined,
        })
        toast(queueTexts.transcriptionCompleted, 'success')
      } else if (stoppedTranscriptions.has(rowId)) {
        cancelledTranscription()
      } else {
        failTranscription(rowId, result.error || queueTexts.transcriptionFailed)
      }
    } catch (error) {
      if (stoppedTranscriptions.has(rowId)) {
        cancelledTranscription()
      } else {
        // An error answer (or a lost bridge) left no failure in the host's log.
        log.error('transcription.failed', 'Failed to process audio file.', 'TRX_002', { reason: errorText(error) })
        failTranscription(rowId, errorText(error))
      }
    } finally {
      for (const registration of registrations) void registration.then((unlisten) => unlisten?.())
      stoppedTranscriptions.delete(rowId)
      if (runningTranscription === rowId) runningTranscription = null
      startNextQueuedJob()
    }
  }

  function startSubtitleGeneration(name: string, videoPath: string, options: SubtitleRequestOptions) {
    const busy = jobRunning()
    const id = newRowId()
    const row: SubtitleRow = {
      id,
      name,
      created: formatDateTime(new Date(deps.now())),
      status: busy ? 'queued' : 'processing',
      progress: 0,
      progressText: busy ? queueTexts.inQueue : queueTexts.preparing,
      videoPath,
      model: options.model,
      language: options.language ?? undefined,
      maxWordsPerSegment: options.maxWordsPerSegment,
      maxSegmentDuration: options.maxSegmentDuration,
    }
    setSubtitleRows((rows) => [row, ...rows])
    const job: SubtitleJob = { projectId: id, name, path: videoPath, options }
    if (busy) subtitleQueue.push(job)
    else void runSubtitleJob(job)
    return id
  }

  async function runSubtitleJob(job: SubtitleJob) {
    const rowId = job.projectId
    runningSubtitle = rowId
    updateSubtitleRow(rowId, { status: 'processing', progress: 0, progressText: queueTexts.preparing })
    try {
      const result = await host.generateSubtitles({
        video_path: job.path,
        language: job.options.language,
        model: job.options.model,
        max_words_per_segment: job.options.maxWordsPerSegment,
        max_segment_duration: job.options.maxSegmentDuration,
        force_cpu: deps.computeDevice() === 'cpu',
      })
      if (result.success) {
        const formatted = typeof result.duration === 'number' ? formatDuration(result.duration) : undefined
        setSubtitleRows((rows) =>
          rows.map((row) =>
            row.id === rowId
              ? {
                  ...row,
                  id: result.subtitle_id || row.id,
                  status: 'completed',
                  progress: 100,
                  progressText: undefined,
                  subtitlePath: result.subtitle_path ?? undefined,
                  videoPath: result.video_path || row.videoPath,
                  duration: row.duration || formatted,
                }
              : row,
          ),
        )
        toast(queueTexts.subtitlesGenerated, 'success')
      } else if (!stoppedSubtitles.has(rowId)) {
        // The host keeps no record of this failure: the support log gets the whole text.
        if (result.error) log.error('subtitles.generation_failed', 'Subtitle generation failed.', 'SUB_002', { reason: result.error })
        updateSubtitleRow(rowId, {
          status: 'failed',
          progress: 0,
          progressText: undefined,
          errorMessage: result.error ? shortBackendError(result.error) : queueTexts.generationFailed,
        })
        toast(result.error ? shortBackendError(result.error) : queueTexts.subtitleGenerationFailed, 'error')
      }
    } catch (error) {
      if (!stoppedSubtitles.has(rowId)) {
        updateSubtitleRow(rowId, {
          status: 'failed',
          progress: 0,
          progressText: undefined,
          errorMessage: errorText(error),
        })
        toast(queueTexts.subtitleGenerationFailed, 'error')
      }
    } finally {
      stoppedSubtitles.delete(rowId)
      if (runningSubtitle === rowId) runningSubtitle = null
      startNextQueuedJob()
    }
  }

  // A taken job that cannot start because another one began in its delay goes back to
  // the head of its queue; the end of that other job picks it up again.
  function startNextQueuedJob() {
    timers.setTimeout(() => {
      if (jobRunning() || nextTranscription || nextSubtitle) return
      const entry = transcriptionQueue.shift()
      if (entry) {
        nextTranscription = entry
        timers.setTimeout(() => {
          if (nextTranscription !== entry) return
          nextTranscription = null
          if (jobRunning()) transcriptionQueue.unshift(entry)
          else void runQueuedTranscription(entry.fileId, entry.options)
        }, 500)
        return
      }
      timers.setTimeout(() => {
        if (jobRunning() || nextTranscription || nextSubtitle) return
        const job = subtitleQueue.shift()
        if (!job) return
        nextSubtitle = job
        timers.setTimeout(() => {
          if (nextSubtitle !== job) return
          nextSubtitle = null
          if (jobRunning()) subtitleQueue.unshift(job)
          else void runSubtitleJob(job)
        }, 500)
      }, 50)
    }, 100)
  }

  // Drops a waiting entry of either kind; a forgotten start delay hands on to the next job.
  function dropTranscriptionEntry(rowId: string) {
    const index = transcriptionQueue.findIndex((entry) => entry.fileId === rowId)
    if (index >= 0) transcriptionQueue.splice(index, 1)
    if (nextTranscription?.fileId === rowId) {
      nextTranscription = null
      startNextQueuedJob()
    }
  }

  function dropSubtitleEntry(rowId: string) {
    const index = subtitleQueue.findIndex((job) => job.projectId === rowId)
    if (index >= 0) subtitleQueue.splice(index, 1)
    if (nextSubtitle?.projectId === rowId) {
      nextSubtitle = null
      startNextQueuedJob()
    }
  }

  function removeFromTranscriptionQueue(rowId: string) {
    dropTranscriptionEntry(rowId)
    updateFileRow(rowId, {
      status: 'failed',
      progress: 0,
      progressText: undefined,
      errorMessage: queueTexts.removedFromQueue,
    })
    toast(queueTexts.removedFromQueue, 'success')
  }

  function removeFromSubtitleQueue(rowId: string) {
    dropSubtitleEntry(rowId)
    updateSubtitleRow(rowId, {
      status: 'failed',
      progress: 0,
      progressText: undefined,
      errorMessage: queueTexts.removedFromQueue,
    })
    toast(queueTexts.removedFromQueue, 'success')
  }

  function stopAndRemoveTranscription(rowId: string) {
    try {
      // Only the running job is cancelled: the host's cancel ends whatever runs.
      if (rowId === runningTranscription) {
        stoppedTranscriptions.add(rowId)
        if (host.isDesktopShell) void host.cancelTranscription().catch(() => {})
      }
      dropTranscriptionEntry(rowId)
      setFiles((rows) => rows.filter((row) => row.id !== rowId))
      toast(queueTexts.transcriptionStopped, 'success')
    } catch (error) {
      console.error('Failed to stop transcription:', error)
      toast(queueTexts.stopTranscriptionFailed, 'error')
    }
  }

  function stopAndRemoveSubtitleJob(rowId: string) {
    try {
      // The running mark stays until the job has really ended, so nothing new is sent
      // to the host while the stopped process is still going down.
      if (rowId === runningSubtitle) {
        stoppedSubtitles.add(rowId)
        if (host.isDesktopShell) {
          void host.cancelTranscription().catch(() => {})
          timers.setTimeout(() => {
            host.deleteIncompleteSubtitleProjects().catch((error) => {
              console.error('Failed to clean up incomplete subtitle folders:', error)
            })
          }, 500)
        }
      }
      dropSubtitleEntry(rowId)
      setSubtitleRows((rows) => rows.filter((row) => row.id !== rowId))
      toast(queueTexts.subtitleStopped, 'success')
    } catch (error) {
      console.error('Failed to stop subtitle generation:', error)
      toast(queueTexts.stopSubtitleFailed, 'error')
    }
  }

  /** Progress of the running subtitle job; registered once for the life of the page. */
  function listenToSubtitleProgress(): Unlisten {
    if (!host.isDesktopShell) return () => {}
    const registrations = [
      host.listen<ProgressPayload>('subtitle-generation-progress', (payload) => {
        if (!runningSubtitle) return
        updateSubtitleRow(runningSubtitle, { progress: payload?.progress ?? 0, progressText: payload?.message })
      }),
      host.listen<{ durationFormatted?: string }>('subtitle-generation-duration', (payload) => {
        if (!runningSubtitle) return
        updateSubtitleRow(runningSubtitle, { duration: payload?.durationFormatted })
      }),
    ].map((registration) =>
      registration.catch((error) => {
        console.error('Failed to listen to subtitle progress:', error)
        return null
      }),
    )
    return () => registrations.forEach((registration) => void registration.then((unlisten) => unlisten?.()))
  }

  return {
    subscribe(listener: () => void) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
    getSnapshot: () => snapshot,
    isJobRunning: jobRunning,
    /** Replaces the transcription rows as they are (sign-out, browser mode). */
    replaceFiles: (rows: FileItem[]) => setFiles(() => rows),
    /** A load from the host: rows of live jobs stay on top. */
    reloadFiles: (loaded: FileItem[]) => setFiles((rows) => mergeReload(rows, loaded, hasJob)),
    reloadSubtitleRows: (loaded: SubtitleRow[]) => setSubtitleRows((rows) => mergeReload(rows, loaded, hasJob)),
    setFiles,
    setSubtitleRows,
    updateFileRow,
    updateSubtitleRow,
    startUploadTranscription,
    startImportTranscription,
    enqueueTranscription,
    runQueuedTranscription,
    ensureDiarizationToken,
    startSubtitleGeneration,
    runSubtitleJob,
    startNextQueuedJob,
    removeFromTranscriptionQueue,
    removeFromSubtitleQueue,
    stopAndRemoveTranscription,
    stopAndRemoveSubtitleJob,
    listenToSubtitleProgress,
  }
}

export type JobQueue = ReturnType<typeof createJobQueue>
