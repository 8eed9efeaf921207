// Everything the root, the frame and the queue ask of the host, in one narrow interface.
// Tests hand in fakes; `createFrameHost` wires it to the command bridge and the support log.
import { backendApi, bridgeCore, errorText, isDesktopShell, subscribeToEvent } from '../bridge'
import type { HostEventName, Workspace as BridgeWorkspace } from '../bridge/types'
import type { LanguageHost } from '../i18n/settle'
import { logSupportError, logSupportInfo, logSupportWarning } from '../support/supportClient'
import type { QueueHost, SupportLog, Unlisten } from '../queue/jobQueue'
import type { SubtitleProject, TranscriptionInfo } from '../queue/records'
import { fetchHfToken } from '../auth/services'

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
  /** With newest, only the first that many rows of the listing (its newest items). */
  listTranscriptions(workspaceId: string, newest?: number): Promise<TranscriptionInfo[]>
  /** Throws the host's text when the call failed, so a failed reload can keep the rows shown. */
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

// The workspace commands whose failure the frame shows with the host's own text; the
// bridge's wrappers answer false, null or an empty list there, so these go through its core.
async function invokeWithError<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return (await bridgeCore.invoke(cmd, args)) as T
  } catch (error) {
    console.error(`[backend] ${cmd} failed:`, errorText(error))
    throw new Error(errorText(error))
  }
}

// A failed subscription is logged by the bridge and the caller goes on without events.
const listen = async <T>(event: string, handler: (payload: T) => void): Promise<Unlisten> => {
  const stop = await subscribeToEvent(event as HostEventName, (message) => handler(message.payload as T))
  return () => void stop().catch(() => {})
}

const asWorkspace = (w: BridgeWorkspace): Workspace => ({ ...w, isDefault: w.isDefault === true })

export function createFrameHost(): FrameHost {
  return {
    isDesktopShell: isDesktopShell(),
    listWorkspaces: async () => (await backendApi.listWorkspaces()).map(asWorkspace),
    getActiveWorkspace: () => backendApi.getActiveWorkspace(),
    setActiveWorkspace: async (workspaceId) => void (await invokeWithError('set_active_workspace', { workspaceId })),
    createWorkspace: async (name, color) => asWorkspace(await invokeWithError('create_workspace', { name, color })),
    renameWorkspace: async (workspaceId, newName) =>
      asWorkspace(await invokeWithError('rename_workspace', { workspaceId, newName })),
    deleteWorkspace: async (workspaceId) => void (await invokeWithError('delete_workspace', { workspaceId })),
    listTranscriptions: (workspaceId, newest) => backendApi.listTranscriptions(workspaceId, newest),
    listSubtitleProjects: (workspaceId) => invokeWithError('list_subtitle_projects', { workspaceId }),
    detectGpu: () => backendApi.detectGpu(),
    getDistributionMode: () => backendApi.getDistributionMode(),
    transcribeAudio: (options) => backendApi.transcribeAudio(options),
    generateSubtitles: (options) => backendApi.generateSubtitles(options),
    cancelTranscription: () => backendApi.cancelTranscription(),
    deleteIncompleteSubtitleProjects: () => backendApi.deleteIncompleteSubtitleProjects(),
    downloadYoutubeAudio: (url) => backendApi.downloadYoutubeAudio(url),
    downloadCloudAudio: (url) => backendApi.downloadCloudAudio(url),
    forceCloseApp: () => backendApi.forceCloseApp(),
    // The account client owns the model-hub token; until it is wired there is none.
    fetchHfToken: () => fetchHfToken(),
    listen,
    log: {
      info: (event, message, context) => void logSupportInfo(event, message, context),
      warning: (event, message, code, context) => void logSupportWarning(event, message, context, code),
      error: (event, message, code, context) => void logSupportError(event, message, context, code),
    },
    language: {
      readSavedLanguage: async () => (await backendApi.getAppSettings()).ui_language,
      getSystemLocale: () => backendApi.getSystemLocale(),
      saveLanguage: (language) => backendApi.saveUiLanguage(language),
    },
  }
}
