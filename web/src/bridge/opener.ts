// Opening an address or a path with the system's default program. Loaded on first use.
import { invoke } from './ipc'

/** The host ignores a page-chosen program; the page passes only the address. */
export async function openWithSystem(path: string, program?: string): Promise<void> {
  await invoke<null>('plugin:shell|open', { path, with: program })
}
