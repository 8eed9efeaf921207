// The Models tab of the settings dialog: the fixed rows, their downloaded state as the host
// reports it, and the download and delete actions with their toasts.
import type { BackendApi } from '../bridge/backendApi'
import type { ModelDownloadProgress } from '../bridge/types'
import type { ShowToast } from '../kit/toastSlot'
import type { Unlisten } from './downloadFlow'

export type ModelGroup = 'transcription' | 'diarization' | 'summary'

export interface ModelRow {
  group: ModelGroup
  id: string
  /** Rows the host is asked about; the others are always downloaded. */
  checked: boolean
  /** Whether the row shows its size. */
  sized: boolean
}

export const modelRows: readonly ModelRow[] = [
  { group: 'transcription', id: 'base', checked: true, sized: true },
  { group: 'transcription', id: 'small', checked: true, sized: true },
  { group: 'transcription', id: 'fast2', checked: true, sized: true },
  { group: 'diarization', id: 'pyannote', checked: false, sized: false },
  { group: 'diarization', id: 'speechbrain', checked: false, sized: false },
  { group: 'summary', id: 'summary-qwen', checked: true, sized: true },
]

export interface ModelsTabState {
  downloaded: Readonly<Record<string, boolean>>
  /** At most one row downloads at a time in this tab. */
  downloading: string | null
  /** What the host last reported of that download. */
  progress: { percent: number; message: string } | null
}

export const initialModelsTab: ModelsTabState = {
  downloaded: Object.fromEntries(modelRows.map((row) => [row.id, !row.checked])),
  downloading: null,
  progress: null,
}

export interface ModelsTabTexts {
  downloaded: string
  downloadFailed: string
  deleted: string
  deleteFailed: string
}

export interface ModelsTabDeps {
  api: Pick<BackendApi, 'checkModelStatus' | 'downloadModel' | 'deleteModelFromDisk'>
  toast: ShowToast
  /** Subscribes to `model-download-progress`; never rejects. */
  listen(handler: (payload: ModelDownloadProgress) => void): Promise<Unlisten>
  /** Told every failure text, so a network failure drops the remembered connectivity answer. */
  failed(text: string): void
  texts: () => ModelsTabTexts
}

export interface ModelsTab {
  /** Asks the host about every checked row; `stillShown` tells whether to apply the answers. */
  refresh(stillShown: () => boolean): Promise<void>
  download(id: string): Promise<void>
  /** Deletes a model the user has confirmed. */
  remove(id: string): Promise<void>
}

export function createModelsTab(deps: ModelsTabDeps, update: (change: (state: ModelsTabState) => ModelsTabState) => void): ModelsTab {
  const mark = (id: string, downloaded: boolean) =>
    update((state) => ({ ...state, downloaded: { ...state.downloaded, [id]: downloaded } }))
  // The wrapper answers a failed check as not downloaded.
  const isDownloaded = async (id: string) => (await deps.api.checkModelStatus(id)).downloaded === true

  return {
    async refresh(stillShown) {
      const speech = await Promise.all(['base', 'small', 'fast2'].map(isDownloaded))
      const summary = await isDownloaded('summary-qwen')
      if (!stillShown()) return
      const [base, small, fast2] = speech
      update((state) => ({
        ...state,
        downloaded: { ...state.downloaded, base, small, fast2, 'summary-qwen': summary },
      }))
    },

    async download(id) {
      update((state) => ({ ...state, downloading: id, progress: { percent: 0, message: '' } }))
      const texts = deps.texts()
      const mine = (state: ModelsTabState) => state.downloading === id
      const unlisten = await deps.listen((payload) =>
        update((state) =>
          mine(state)
            ? {
                ...state,
                progress: {
                  percent: typeof payload.progress === 'number' ? payload.progress : (state.progress?.percent ?? 0),
                  message: typeof payload.message === 'string' ? payload.message : (state.progress?.message ?? ''),
                },
              }
            : state,
        ),
      )
      try {
        const result = await deps.api.downloadModel(id)
        if (result.success) {
          mark(id, true)
          deps.toast(texts.downloaded, 'success')
        } else {
          if (result.error) deps.failed(result.error)
          deps.toast(result.error || texts.downloadFailed, 'error')
        }
      } catch (error) {
        console.error('Failed to download model:', error)
        deps.toast(texts.downloadFailed, 'error')
      } finally {
        await unlisten()
        // A later download in this tab owns the mark now.
        update((state) => (mine(state) ? { ...state, downloading: null, progress: null } : state))
      }
    },

    async remove(id) {
      const texts = deps.texts()
      try {
        const result = await deps.api.deleteModelFromDisk(id)
        if (result.success) {
          mark(id, false)
          deps.toast(texts.deleted, 'success')
        } else {
          deps.toast(result.error || texts.deleteFailed, 'error')
        }
      } catch (error) {
        console.error('Failed to delete model:', error)
        deps.toast(texts.deleteFailed, 'error')
      }
    },
  }
}
