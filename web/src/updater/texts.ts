// Fixed English texts of the download progress dialog and its indicator, and the
// status messages the update actions set. The prompt and the close question read
// theirs from the interface-language resources (app:modals.updatePrompt.*,
// app:modals.downloadClose.*).
export const updaterTexts = {
  starting: 'Starting installer download...',
  downloaded: (version: string) => `Installer for ${version} downloaded and verified.`,
  cachedReady: (version: string) => `Installer for ${version} is ready.`,
  downloadFailed: 'Failed to download installer.',
  launching: 'Launching installer...',
  launchFailed: 'Failed to launch installer.',
  storeOpenFailed: (error: string) => `Unable to open Microsoft Store: ${error}`,

  progressTitle: (version: string) => `Update ${version}`,
  subtitle: {
    readyMandatory: 'Required installer downloaded. Launch now to continue.',
    ready: 'Installer download complete. Ready to launch.',
    errorMandatory: 'Required installer failed to download. Please retry.',
    error: 'Installer update failed.',
    otherMandatory: 'Please keep the app open until installer download finishes.',
    other: 'You can continue using the app while downloading.',
  },
  status: {
    verified: 'Installer downloaded and verified.',
    failed: 'Failed to complete update.',
    downloading: 'Downloading installer...',
    installing: 'Launching installer...',
    preparing: 'Preparing update...',
  },
  progressLabel: 'Progress',
  buttons: {
    retry: 'Retry Download',
    later: 'Later',
    launch: 'Launch Installer',
    background: 'Continue in Background',
    updating: 'Updating...',
    close: 'Close',
    openStore: 'Open Microsoft Store',
  },
  store: {
    title: 'Updates Managed by Microsoft Store',
    text: 'Open Microsoft Store to download and install the latest app version.',
    line: 'Store updates are handled outside of the app.',
  },
  indicator: (version: string) => `Downloading v${version}`,
  indicatorTitle: 'Click to expand download details',
} as const
