import type { FileItem, SubtitleRow } from '../queue/records'

export type Page = 'Dashboard' | 'All Files' | 'Voice Note' | 'Subtitle Generator'
export const pages: readonly Page[] = ['Dashboard', 'All Files', 'Voice Note', 'Subtitle Generator']
export type FileFilter = 'transcriptions' | 'subtitles'

export type MainArea = 'transcript' | 'allFiles' | 'voiceNote' | 'subtitleEditor' | 'subtitleGenerator' | 'dashboard'

/**
 * The open transcription as the file list now has it, when its files are elsewhere (the
 * storage folder moved); null while nothing changed. Only the paths are taken over.
 */
export function followMovedItem(open: FileItem | null, files: readonly FileItem[]): FileItem | null {
  if (!open) return null
  const fresh = files.find((f) => f.id === open.id && f.status === 'completed')
  if (!fresh?.transcriptPath) return null
  const samePaths =
    fresh.transcriptPath === open.transcriptPath &&
    fresh.audioPath === open.audioPath &&
    JSON.stringify(fresh.translations ?? []) === JSON.stringify(open.translations ?? [])
  if (samePaths) return null
  return { ...open, transcriptPath: fresh.transcriptPath, audioPath: fresh.audioPath, translations: fresh.translations }
}

// What fills the main area, first match wins: an open transcription covers every page;
// an open subtitle project shows only on its own page.
export function chooseMainArea(state: {
  activePage: Page
  openTranscription: FileItem | null
  openSubtitleProject: SubtitleRow | null
}): MainArea {
  if (state.openTranscription) return 'transcript'
  switch (state.activePage) {
    case 'All Files':
      return 'allFiles'
    case 'Voice Note':
      return 'voiceNote'
    case 'Subtitle Generator':
      return state.openSubtitleProject ? 'subtitleEditor' : 'subtitleGenerator'
    default:
      return 'dashboard'
  }
}
