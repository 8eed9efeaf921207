// The command bridge: primitives, distribution mode, events, plugins and the command
// wrappers. The deep-link listener (./deepLink) and the opener (./opener) are loaded on
// first use and are not re-exported here.
// Screens call commands through backendApi; the primitives stay inside this folder, except
// the frozen core for code that loads the command function on demand.
export { bridgeCore, convertFileSrc, errorText, isDesktopShell } from './ipc'
export {
  acceptedDeepLinkSchemes,
  authCallbackScheme,
  buildDeepLinkUrl,
  isStoreMode,
  normalizeDistributionMode,
  resolveDistributionMode,
  storeHomeAddress,
} from './distribution'
export { listenToEvent, subscribeToEvent, type EventHandler, type EventMessage, type Unlisten } from './events'
export {
  openDialog,
  pickFolder,
  pickMediaFile,
  pickSavePath,
  pickVideoFile,
  readClipboardText,
  saveDialog,
  writeClipboardText,
  type DialogFilter,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from './plugins'
export { backendApi, type BackendApi } from './backendApi'
export type * from './types'
