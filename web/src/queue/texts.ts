// The queue's row lines and toasts: fixed English texts of the frame, shown as they are.
export const queueTexts = {
  preparing: 'Preparing...',
  inQueue: 'In queue',
  initializing: 'Initializing...',
  complete: 'Complete!',
  transcriptionCompleted: 'Transcription completed!',
  transcriptionFailed: 'Transcription failed',
  missingToken:
    'Speaker identification requires a valid HuggingFace token for pyannote/embedding. Please configure hf_token in app settings.',
  subtitlesGenerated: 'Subtitles generated successfully',
  generationFailed: 'Generation failed',
  subtitleGenerationFailed: 'Subtitle generation failed',
  removedFromQueue: 'Removed from queue',
  transcriptionStopped: 'Transcription stopped and removed',
  stopTranscriptionFailed: 'Failed to stop transcription',
  subtitleStopped: 'Subtitle generation stopped and removed',
  stopSubtitleFailed: 'Failed to stop subtitle generation',
} as const
