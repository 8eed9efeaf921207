// Everything the root, the frame and the queue ask of the host, in one narrow interface.
// Tests hand in fakes; `createFrameHost` wires it to the command bridge.
import type { LanguageHost } from '../i18n/settle'
import { readSavedLanguageFromStorage, browserSettingsKey } from '../i18n/settle'
import type { QueueHost, SupportLog, Unlisten } from '../queue/jobQueue'
import type { SubtitleProject, TranscriptionInfo } from '../queue/records'

export interface Workspace {
  id: string
  name: string
  color: string
  createdAt: string
  isDefault: boolean
}

export interface GpuInfo {
  gpu_available: boolean
  gpu_name: string | null
  cuda_version: string | null
}

export interface MediaDownloadResult {
  success: boolean
  file_path?: string | null
  video_title?: string | null
  duration?: number | null
  error?: string | null
  transcription_id?: string | null
}

export type DistributionMode = 'direct' | 'store'

export interface FrameHost extends QueueHost {
  /** Rejects with the host's text, also on an empty answer handled by the caller. */
  listWorkspaces(): Promise<Workspace[]>
  /** Null when the host has none or the call failed. */
  getActiveWorkspace(): Promise<string | null>
  /** The workspace commands reject with the host's error text, so the frame can show it. */
  setActiveWorkspace(workspaceId: string): Promise<void>
  createWorkspace(name: string, color: string): Promise<Workspace>
  renameWorkspace(workspaceId: string, newName: string): Promise<Workspace>
  deleteWorkspace(workspaceId: string): Promise<void>
  listTranscriptions(workspaceId: string): Promise<TranscriptionInfo[]>
  /** An empty list when the call failed. */
  listSubtitleProjects(workspaceId: string): Promise<SubtitleProject[]>
  detectGpu(): Promise<GpuInfo>
  getDistributionMode(): Promise<DistributionMode>
  downloadYoutubeAudio(url: string): Promise<MediaDownloadResult>
  downloadCloudAudio(url: string): Promise<MediaDownloadResult>
  forceCloseApp(): Promise<unknown>
  fetchHfToken(): Promise<string | null>
  log: SupportLog
  language: LanguageHost
}

interface PageBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>
  transformCallback(fn: (message: { payload: unknown }) => void, once?: boolean): number
  unregisterCallback?(id: number): void
}

declare global {
  interface Window {
    __QV_IPC__?: PageBridge
  }
}

const pageBridge = (): PageBridge | undefined => (typeof window === 'undefined' ? undefined : window.__QV_IPC__)

export function isDesktopShell(): boolean {
  return pageBridge() !== undefined
}

// Stand-in for the command bridge until its module is in place: one call with the host's
// error text as the rejection, and event listening on the bridge's callback table.
async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = pageBridge()
  if (!bridge) throw new Error(`Command ${cmd} is not available in browser mode`)
  try {
    return (await bridge.invoke(cmd, args)) as T
  } catch (error) {
    console.error(`[backend] ${cmd} failed:`, error)
    throw error instanceof Error ? error : new Error(String(error))
  }
}

async function listenToEvent<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const bridge = pageBridge()
  if (!bridge) return () => {}
  const callback = bridge.transformCallback((message) => handler(message.payload as T))
  const eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callback })
  return () => {
    bridge.unregisterCallback?.(callback)
    void invoke('plugin:event|unlisten', { event, eventId }).catch(() => {})
  }
}

const settledRecord = async <T>(call: Promise<T>, fallback: (error: string) => T): Promise<T> => {
  try {
    return await call
  } catch (error) {
    return fallback(error instanceof Error ? error.message : String(error))
  }
}

function logSupport(level: 'INFO' | 'WARNING' | 'ERROR', event: string, message: string, code?: string, context?: unknown) {
  if (!isDesktopShell()) return
  const payload: Record<string, unknown> = { level, event, message, context: context ?? {} }
  if (level !== 'INFO' && code) payload.code = code
  void invoke('log_support_event', { payload }).catch(() => {})
}

export function createFrameHost(): FrameHost {
  const desktop = isDesktopShell()
  return {
    isDesktopShell: desktop,
    listWorkspaces: () => invoke('list_workspaces'),
    getActiveWorkspace: () => settledRecord(invoke<string | null>('get_active_workspace'), () => null),
    setActiveWorkspace: (workspaceId) => invoke('set_active_workspace', { workspaceId }),
    createWorkspace: (name, color) => invoke('create_workspace', { name, color }),
    renameWorkspace: (workspaceId, newName) => invoke('rename_workspace', { workspaceId, newName }),
    deleteWorkspace: (workspaceId) => invoke('delete_workspace', { workspaceId }),
    listTranscriptions: (workspaceId) => invoke('list_transcriptions', { workspaceId }),
    listSubtitleProjects: (workspaceId) => settledRecord(invoke('list_subtitle_projects', { workspaceId }), () => []),
    detectGpu: () =>
      settledRecord(invoke('detect_gpu'), () => ({ gpu_available: false, gpu_name: null, cuda_version: null })),
    getDistributionMode: async () => {
      if (!desktop) return 'direct'
      const mode = await settledRecord(invoke<string>('get_distribution_mode'), () => 'direct')
      return String(mode).trim().toLowerCase() === 'store' ? 'store' : 'direct'
    },
    transcribeAudio: (options) => settledRecord(invoke('transcribe_audio', { options }), (error) => ({ success: false, error })),
    generateSubtitles: (options) =>
      settledRecord(invoke('generate_subtitles', { options }), (error) => ({ success: false, error })),
    cancelTranscription: () => invoke('cancel_transcription'),
    deleteIncompleteSubtitleProjects: () => invoke('delete_incomplete_subtitle_projects'),
    downloadYoutubeAudio: (youtubeUrl) =>
      settledRecord(invoke('download_youtube_audio', { youtubeUrl }), (error) => ({ success: false, error })),
    downloadCloudAudio: (url) => settledRecord(invoke('download_cloud_audio', { url }), (error) => ({ success: false, error })),
    forceCloseApp: () => invoke('force_close_app'),
    // The account client owns the model-hub token; without it there is none.
    fetchHfToken: async () => null,
    listen: listenToEvent,
    log: {
      info: (event, message, context) => logSupport('INFO', event, message, undefined, context),
      warning: (event, message, code, context) => logSupport('WARNING', event, message, code, context),
      error: (event, message, code, context) => logSupport('ERROR', event, message, code, context),
    },
    language: desktop
      ? {
          readSavedLanguage: async () => (await invoke<{ ui_language?: string | null }>('get_app_settings')).ui_language,
          getSystemLocale: () => invoke('get_system_locale'),
          saveLanguage: (language) => invoke('save_ui_language', { language }),
        }
      : {
          readSavedLanguage: async () => readSavedLanguageFromStorage(localStorage),
          getSystemLocale: async () => navigator.language || 'en-US',
          saveLanguage: async (language) => {
            const text = localStorage.getItem(browserSettingsKey)
            const settings = text ? (JSON.parse(text) as Record<string, unknown>) : {}
            localStorage.setItem(browserSettingsKey, JSON.stringify({ ...settings, ui_language: language }))
          },
        },
  }
}
