// The distribution mode ("direct" or "store") and the URL schemes it selects.
import { invoke, isDesktopShell } from './ipc'
import type { DistributionMode } from './types'

/** The page's own build mode, used whenever the host cannot be asked. */
export const buildDistributionMode: DistributionMode = 'direct'

/** Opened by the update screens of a store build: the software centre's page of this app. */
export const storeHomeAddress = 'appstream:com.quorvane.transcription'

export function normalizeDistributionMode(mode?: string | null): DistributionMode {
  const text = typeof mode === 'string' ? mode.trim().toLowerCase() : ''
  return text === 'store' ? 'store' : 'direct'
}

let remembered: DistributionMode | undefined

/** The running program's mode, asked once per page load and then answered from memory. */
export async function resolveDistributionMode(): Promise<DistributionMode> {
  if (remembered !== undefined) return remembered
  if (!isDesktopShell()) {
    remembered = buildDistributionMode
    return remembered
  }
  // Two calls made before the first answer each ask; both remember the same answer.
  try {
    const answer = await invoke<string>('get_distribution_mode', {})
    remembered = normalizeDistributionMode(answer)
  } catch (error) {
    console.warn(`Could not read the distribution mode; using the build's mode "${buildDistributionMode}":`, error)
    remembered = buildDistributionMode
  }
  return remembered
}

/** Forgets the remembered mode, as a page reload does. */
export function forgetDistributionMode(): void {
  remembered = undefined
}

export function isStoreMode(mode: DistributionMode = buildDistributionMode): boolean {
  return mode === 'store'
}

export function authCallbackScheme(mode: DistributionMode = buildDistributionMode): string {
  return isStoreMode(mode) ? 'quorvane-store' : 'brevin'
}

/** The schemes a sign-in callback may arrive on, callback scheme first. */
export function acceptedDeepLinkSchemes(mode: DistributionMode = buildDistributionMode): string[] {
  const schemes = [authCallbackScheme(mode)]
  if (!isStoreMode(mode)) schemes.push('quorvane', 'brevin')
  return [...new Set(schemes)]
}

export function buildDeepLinkUrl(path: string, mode: DistributionMode = buildDistributionMode): string {
  return `${authCallbackScheme(mode)}://${path.replace(/^\/+/, '')}`
}
