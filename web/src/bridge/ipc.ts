// The page's side of the host's bridge object. The host injects it at document start
// in the top frame of the app's own origin; a plain browser has none (browser mode).
// Everything reads the object lazily, so tests can install a fake one on window.

/** The object the host injects as `window.__QV_IPC__`. */
export interface HostBridge {
  invoke(cmd: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>
  transformCallback(fn: (payload: unknown) => void, once: boolean): number
  unregisterCallback(id: number): void
  convertFileSrc(path: string): string
}

const bridgeKey = '__QV_IPC__'

/** The failure every bridge call gets in a plain browser. */
export const missingBridgeText = 'The desktop host is not available (running in a plain browser)'

export function hostBridge(): HostBridge | undefined {
  if (typeof window === 'undefined') return undefined
  const bridge = (window as unknown as Record<string, unknown>)[bridgeKey]
  return bridge === undefined || bridge === null ? undefined : (bridge as HostBridge)
}

/** True exactly when the page runs inside the desktop host. */
export function isDesktopShell(): boolean {
  return hostBridge() !== undefined
}

/** The text of a rejection: the host rejects with plain strings, other code with errors. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string')
    return (error as { message: string }).message
  return String(error)
}

/**
 * Calls a host command (or a "plugin:…|…" command). Resolves with the command's JSON
 * answer; rejects with its error text as a plain string (as every rejection of this
 * folder does, so callers can show it as it is). Without the host it rejects at once.
 */
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  const bridge = hostBridge()
  if (!bridge) throw missingBridgeText
  try {
    return (await (options === undefined ? bridge.invoke(cmd, args) : bridge.invoke(cmd, args, options))) as T
  } catch (error) {
    throw errorText(error)
  }
}

/** Registers fn under a number the host calls it by; with once the registration ends after the first call. */
export function transformCallback<T = unknown>(fn: (payload: T) => void, once = false): number {
  const bridge = hostBridge()
  if (!bridge) throw missingBridgeText
  return bridge.transformCallback(fn as (payload: unknown) => void, once)
}

export function unregisterCallback(id: number): void {
  hostBridge()?.unregisterCallback(id)
}

/**
 * The address under which the web view can load a local file (the host's loopback media
 * server). Media is shown only inside the desktop host; a plain browser gets an empty text.
 * The protocol argument is kept for callers that name one; the host has a single one.
 */
export function convertFileSrc(path: string, protocol = 'asset'): string {
  void protocol
  const bridge = hostBridge()
  return bridge ? bridge.convertFileSrc(path) : ''
}

/** The three primitives in one frozen object, for code that loads the command function on demand. */
export const bridgeCore = Object.freeze({ invoke, transformCallback, convertFileSrc })
