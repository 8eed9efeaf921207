// Exporting a copy of the video with the lines on screen burned in.
import type { OperationResult, SubtitleSegmentData } from '../bridge/types'
import type { ShowToast } from '../kit/toastSlot'
import { displayNameOf, fileNameOf } from '../transcription/uploadRequest'
import { videoExtension } from './generator'

/** The exported file's extension: the video's, "mp4" when it has none. */
export function exportExtension(videoPath: string): string {
  return videoExtension(videoPath) || 'mp4'
}

/** "<name>_subtitled.<ext>" from the project's name, else the video's file name, else "video". */
export function suggestedExportName(projectName: string, videoPath: string): string {
  const base = displayNameOf(projectName) || displayNameOf(fileNameOf(videoPath)) || 'video'
  return `${base}_subtitled.${exportExtension(videoPath)}`
}

export interface ExportDeps {
  pickSavePath(defaultPath: string, extensions: string[]): Promise<string | null>
  saveSubtitles(subtitlePath: string, segments: SubtitleSegmentData[]): Promise<boolean>
  exportVideoWithSubtitles(videoPath: string, subtitlePath: string, outputPath: string, style: string): Promise<OperationResult>
  toast: ShowToast
  texts: { missingPaths: string; started: string; success: string; failed: string }
  /** Called once the save path is known, and again when the export has ended. */
  setExporting(on: boolean): void
}

export interface ExportRequest {
  name: string
  videoPath?: string
  /** The file of the version on screen: the lines are saved there first and burned from it. */
  versionPath?: string
  segments: SubtitleSegmentData[]
  style: string
}

export async function exportVideo(deps: ExportDeps, request: ExportRequest): Promise<void> {
  const { videoPath, versionPath } = request
  if (!videoPath || !versionPath) {
    deps.toast(deps.texts.missingPaths, 'error')
    return
  }
  const extension = exportExtension(videoPath)
  const outputPath = await deps.pickSavePath(suggestedExportName(request.name, videoPath), [extension])
  if (!outputPath) return
  deps.setExporting(true)
  deps.toast(deps.texts.started)
  try {
    if (!(await deps.saveSubtitles(versionPath, request.segments))) {
      deps.toast(deps.texts.failed, 'error')
      return
    }
    const result = await deps.exportVideoWithSubtitles(videoPath, versionPath, outputPath, request.style)
    if (result.success) deps.toast(deps.texts.success)
    else deps.toast(result.error || deps.texts.failed, 'error')
  } catch (error) {
    console.error('Failed to export video:', error)
    deps.toast(deps.texts.failed, 'error')
  } finally {
    deps.setExporting(false)
  }
}
