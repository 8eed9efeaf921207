import type { FileItem, SubtitleRow } from '../queue/records'

export type Page = 'Dashboard' | 'All Files' | 'Voice Note' | 'Subtitle Generator'
export const pages: readonly Page[] = ['Dashboard', 'All Files', 'Voice Note', 'Subtitle Generator']
export type FileFilter = 'transcriptions' | 'subtitles'

export type MainArea = 'transcript' | 'allFiles' | 'voiceNote' | 'subtitleEditor' | 'subtitleGenerator' | 'dashboard'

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
