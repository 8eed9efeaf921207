// Fixed English texts of the summary drawer, shown as they are.
export const summaryTexts = {
  close: 'Close AI Summary',
  loading: 'Loading summary...',
  durationCovered: 'Duration Covered',
  regenerate: 'Regenerate',
  regenerating: 'Regenerating summary...',
  emptyTitle: 'Generate a summary of this transcription',
  poweredBy: 'Powered by AI',
  generate: 'Generate Summary',
  generating: 'Generating...',
  starting: 'Starting AI summarization...',
  noTranscript: 'No transcript available',
  generated: 'Summary generated successfully',
  unparsed: 'Summary generated but could not be parsed. Try Regenerate.',
  failed: 'Failed to generate summary',
  modelDownloaded: 'Model downloaded! Starting generation...',
} as const
