import { transcription } from './en/transcription'
import type { Shape } from './shape'

// Dutch, Spanish, French and Italian keep the transcription screens in English, except
// the two summary texts of the transcript view and the link placeholder of the video dialog.
export function englishTranscriptionWith(summary: {
  summaryLabel: string
  summaryParseError: string
}): Shape<typeof transcription> {
  return {
    ...transcription,
    youtube: { ...transcription.youtube, urlPlaceholder: 'Paste YouTube URL here' },
    transcriptView: { ...transcription.transcriptView, ...summary },
  }
}
