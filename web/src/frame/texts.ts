// Fixed English texts of the page frame, shown as they are.
export const frameTexts = {
  transcriptionFailed: 'Transcription failed',
  switchedTo: (name: string) => `Switched to ${name}`,
  switchFailed: (error: string) => `Failed to switch workspace: ${error}`,
  createdAndSwitched: (name: string) => `Created and switched to "${name}"`,
  createFailed: (error: string) => `Failed to create workspace: ${error}`,
  renamedTo: (name: string) => `Renamed to "${name}"`,
  renameFailed: (error: string) => `Failed to rename workspace: ${error}`,
  deletedWorkspace: (name: string) => `Deleted workspace "${name}"`,
  deleteFailed: (error: string) => `Failed to delete workspace: ${error}`,
  subtitleListFailed: (error: string) => `Failed to load subtitle projects: ${error}`,
  startingDownload: 'Starting download...',
  installerReady: (version: string) => `Installer for ${version} downloaded and verified.`,
} as const
