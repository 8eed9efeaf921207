// The model download dialog's run: connectivity gate, progress events, the download and
// its outcome, as phases the dialog draws.
import type { ModelDownloadProgress, ModelDownloadResult } from '../bridge/types'
import type { Connectivity } from './connectivity'

export type DownloadPhase = 'idle' | 'downloading' | 'verifying' | 'complete' | 'error'

export interface DownloadState {
  phase: DownloadPhase
  progress: number
  message: string
  error: string | null
}

export const idleDownload: DownloadState = { phase: 'idle', progress: 0, message: '', error: null }

export const completeDelayMs = 1500

export type Unlisten = () => Promise<void>

export interface DownloadFlowDeps {
  downloadModel(modelId: string): Promise<ModelDownloadResult>
  /** Subscribes to `model-download-progress`; never rejects. */
  listen(handler: (payload: ModelDownloadProgress) => void): Promise<Unlisten>
  connectivity: Connectivity
  /** The friendly form of an error for the download context. */
  friendlyError(error: unknown): string
  isNetworkError(error: unknown): boolean
  texts: { checking: string; preparing: string; ready: string; offline: string }
}

export interface DownloadFlow {
  /** Download Model and Retry. `localSource`: the files come from a mirror or folder here. */
  start(modelId: string, localSource: boolean): Promise<void>
  /** Back to idle; a run still under way no longer changes the state. */
  reset(): void
}

export function createDownloadFlow(
  deps: DownloadFlowDeps,
  onChange: (state: DownloadState) => void,
  onComplete: () => void,
): DownloadFlow {
  let state = idleDownload
  let run = 0
  let completeTimer: ReturnType<typeof setTimeout> | undefined

  const set = (mine: number, next: Partial<DownloadState>) => {
    if (mine !== run) return
    state = { ...state, ...next }
    onChange(state)
  }

  const fail = (mine: number, error: string) => {
    if (deps.isNetworkError(error) || error === deps.texts.offline) deps.connectivity.clearCache()
    set(mine, { phase: 'error', error })
  }

  return {
    reset() {
      run++
      clearTimeout(completeTimer)
      state = idleDownload
      onChange(state)
    },

    async start(modelId, localSource) {
      const mine = ++run
      clearTimeout(completeTimer)
      set(mine, { phase: 'downloading', progress: 0, message: deps.texts.checking, error: null })
      // A mirror or folder on this machine needs no internet connection.
      if (!localSource) {
        if (deps.connectivity.lastKnownOffline()) deps.connectivity.clearCache()
        const status = await deps.connectivity.check()
        if (!status.isOnline) {
          set(mine, { phase: 'error', error: deps.texts.offline })
          return
        }
      }
      set(mine, { message: deps.texts.preparing })
      let unlisten: Unlisten | undefined
      try {
        unlisten = await deps.listen((payload) => {
          const next: Partial<DownloadState> = {}
          if (typeof payload.progress === 'number') next.progress = payload.progress
          if (typeof payload.message === 'string') next.message = payload.message
          if (payload.status === 'verifying') next.phase = 'verifying'
          else if (payload.status === 'complete') next.phase = 'complete'
          set(mine, next)
        })
        const result = await deps.downloadModel(modelId)
        if (result.success) {
          set(mine, { phase: 'complete', progress: 100, message: deps.texts.ready })
          if (mine === run) completeTimer = setTimeout(() => mine === run && onComplete(), completeDelayMs)
        } else {
          // The wrapper hands over the friendly form already; the mapping keeps such texts.
          fail(mine, deps.friendlyError(result.error || 'Download failed'))
        }
      } catch (error) {
        fail(mine, deps.friendlyError(error))
      } finally {
        await unlisten?.()
      }
    },
  }
}

/**
 * The friendly form of a download error. The command wrapper maps its errors already, and
 * mapping the offline text again would turn it into the generic one, so the mapping's own
 * answers are kept as they are.
 */
export function friendlyDownloadError(
  error: unknown,
  mapping: { friendly(error: unknown): string; ownTexts: readonly string[] },
): string {
  if (typeof error === 'string' && mapping.ownTexts.includes(error)) return error
  return mapping.friendly(error)
}
