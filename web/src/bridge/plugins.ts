// The host's plugins the page uses directly: clipboard and the native file dialogs.
import { errorText, invoke, isDesktopShell } from './ipc'

export const clipboardUnavailableText = 'Clipboard read is not available'
export const clipboardWriteUnavailableText = 'Clipboard write is not available'

export interface DialogFilter {
  name: string
  extensions: string[]
}

export interface OpenDialogOptions {
  multiple?: boolean
  directory?: boolean
  filters?: DialogFilter[]
  title?: string
  defaultPath?: string
}

export interface SaveDialogOptions {
  filters?: DialogFilter[]
  title?: string
  defaultPath?: string
}

/** The clipboard's text: the host's clipboard inside the desktop host, else the browser's. */
export async function readClipboardText(): Promise<string> {
  if (isDesktopShell()) return invoke<string>('plugin:clipboard-manager|read_text', {})
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard
  if (!clipboard || typeof clipboard.readText !== 'function') throw clipboardUnavailableText
  try {
    return await clipboard.readText()
  } catch (error) {
    throw errorText(error)
  }
}

/** Puts text on the clipboard: the desktop's inside the host, else the browser's. */
export async function writeClipboardText(text: string): Promise<void> {
  if (isDesktopShell()) {
    await invoke<null>('plugin:clipboard-manager|write_text', { text })
    return
  }
  const clipboard = typeof navigator === 'undefined' ? undefined : navigator.clipboard
  if (!clipboard || typeof clipboard.writeText !== 'function') throw clipboardWriteUnavailableText
  try {
    await clipboard.writeText(text)
  } catch (error) {
    throw errorText(error)
  }
}

// A frozen copy, so a caller's later change cannot reach the dialog.
function frozen<T extends { filters?: DialogFilter[] }>(options: T): Readonly<T> {
  const copy = { ...options }
  if (options.filters)
    copy.filters = Object.freeze(
      options.filters.map((f) => Object.freeze({ name: f.name, extensions: Object.freeze([...f.extensions]) })),
    ) as DialogFilter[]
  return Object.freeze(copy)
}

/** The open dialog: a path, a list of paths (multiple), or null when cancelled. */
export async function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { options: frozen(options) })
}

/** The save dialog: the chosen path, or null when cancelled. */
export async function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { options: frozen(options) })
}

const allFiles: DialogFilter = { name: 'All Files', extensions: ['*'] }

async function pickOne(what: string, options: OpenDialogOptions): Promise<string | null> {
  try {
    const answer = await openDialog(options)
    return typeof answer === 'string' ? answer : null
  } catch (error) {
    console.error(`Failed to pick ${what}:`, error)
    throw error
  }
}

export function pickMediaFile(): Promise<string | null> {
  return pickOne('a media file', {
    multiple: false,
    filters: [
      { name: 'Audio Files', extensions: ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'weba', 'aac'] },
      { name: 'Video Files', extensions: ['mp4', 'webm', 'mkv', 'avi', 'mov'] },
      allFiles,
    ],
  })
}

export function pickVideoFile(): Promise<string | null> {
  return pickOne('a video file', {
    multiple: false,
    filters: [{ name: 'Video Files', extensions: ['mp4', 'webm', 'mkv', 'avi', 'mov', 'm4v', 'wmv', 'flv'] }, allFiles],
  })
}

export function pickFolder(): Promise<string | null> {
  return pickOne('a folder', { directory: true, multiple: false })
}

/** The save dialog with one "Export File" filter; a failure answers null. */
export async function pickSavePath(defaultPath: string, extensions: string[]): Promise<string | null> {
  try {
    return await saveDialog({ defaultPath, filters: [{ name: 'Export File', extensions }] })
  } catch (error) {
    console.error('Failed to pick a save path:', error)
    return null
  }
}
