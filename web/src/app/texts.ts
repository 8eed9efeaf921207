// Fixed English texts of the root, shown as they are.
export const appTexts = {
  emptyWorkspaceList: 'Workspace list is empty; cannot determine active workspace',
  loadFailed: 'Failed to load workspace data: ',
  pleaseWait: 'Please wait a moment',
  logoAlt: 'Brevin',
  tips: [
    'Transcribe audio files with industry-leading accuracy',
    'Generate subtitles in multiple languages',
    'All processing happens locally on your device',
    'Your data stays private and secure',
    'Support for 100+ languages',
    'Export to multiple formats including SRT and VTT',
  ],
} as const
