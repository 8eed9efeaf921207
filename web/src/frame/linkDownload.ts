// The download behind the two link import dialogs, with its progress relayed to the dialog.
import type { FrameHost, MediaDownloadResult } from '../app/host'
import { getUserFriendlyError, isNetworkError } from '../kit/userFriendlyError'
import { pageConnectivity, type Connectivity } from '../models/connectivity'
import { frameTexts } from './texts'

export type LinkKind = 'youtube' | 'cloud'

export interface DownloadState {
  isDownloading: boolean
  downloadProgress: number
  downloadMessage: string
}

export const idleDownload: DownloadState = { isDownloading: false, downloadProgress: 0, downloadMessage: '' }

export interface VideoLinkAnswer {
  success: boolean
  filePath?: string | null
  videoTitle?: string | null
  error?: string | null
  transcriptionId?: string | null
}

export async function runLinkDownload(
  kind: LinkKind,
  url: string,
  host: Pick<FrameHost, 'isDesktopShell' | 'listen' | 'downloadYoutubeAudio' | 'downloadCloudAudio'>,
  update: (state: DownloadState | ((state: DownloadState) => DownloadState)) => void,
  connectivity: Pick<Connectivity, 'clearCache'> = pageConnectivity,
): Promise<VideoLinkAnswer | MediaDownloadResult> {
  update({ isDownloading: true, downloadProgress: 0, downloadMessage: frameTexts.startingDownload })
  let unlisten: (() => void) | null = null
  if (host.isDesktopShell) {
    const event = kind === 'youtube' ? 'youtube-download-progress' : 'cloud-download-progress'
    try {
      unlisten = await host.listen<{ progress?: number; message?: string }>(event, (payload) =>
        update((state) => ({
          ...state,
          downloadProgress: payload?.progress ?? state.downloadProgress,
          downloadMessage: payload?.message ?? state.downloadMessage,
        })),
      )
    } catch (error) {
      console.error(`Failed to listen to ${event}:`, error)
    }
  }
  let result: MediaDownloadResult
  try {
    result = kind === 'youtube' ? await host.downloadYoutubeAudio(url) : await host.downloadCloudAudio(url)
  } catch (error) {
    result = { success: false, error: error instanceof Error ? error.message : String(error) }
  } finally {
    unlisten?.()
    update((state) => ({ ...state, isDownloading: false }))
  }
  // The downloader's own words for a lost connection mean little to a person.
  if (!result.success && result.error && isNetworkError(result.error)) {
    connectivity.clearCache()
    result = { ...result, error: getUserFriendlyError(result.error, 'generic') }
  }
  if (kind === 'cloud') {
    return {
      success: result.success,
      file_path: result.file_path,
      video_title: result.video_title,
      error: result.error,
      transcription_id: result.transcription_id,
    }
  }
  return {
    success: result.success,
    filePath: result.file_path,
    videoTitle: result.video_title,
    error: result.error,
    transcriptionId: result.transcription_id,
  }
}
