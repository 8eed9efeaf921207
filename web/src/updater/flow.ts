// The start-up update check and the prompt's actions, free of React so they run against a fake host.
import type { CachedDownloadInfo, UpdateCheckResult, UpdateDownloadResult, UpdatePreferences, UpdateReleaseInfo } from '../bridge/types'
import type { UpdateFlowState, UpdateRelease } from '../frame/updateFlow'
import { errorText } from '../bridge/ipc'
import { storeHomeAddress } from '../bridge/distribution'
import { i18n } from '../i18n/i18n'
import { updaterTexts } from './texts'

const promptText = (key: string, values?: Record<string, string>) => i18n.t(`app:modals.updatePrompt.${key}`, values)

export const updateChannel = 'stable'
export const remindDelayMs = 24 * 60 * 60 * 1000
export const releaseServicePath = '/functions/v1/check-app-update'

export interface UpdaterHost {
  getUpdatePreferences(): Promise<UpdatePreferences>
  setUpdatePreferences(autoCheckEnabled?: boolean | null, skipVersion?: string | null, remindAfter?: string | null): Promise<void>
  checkForUpdates(apiUrl: string, channel?: string, appInstanceId?: string | null, ignoreUserDeferrals?: boolean): Promise<UpdateCheckResult>
  checkCachedDownload(targetVersion?: string | null): Promise<CachedDownloadInfo | null>
  downloadUpdate(): Promise<UpdateDownloadResult>
  applyUpdateAndRestart(): Promise<void>
}

export interface UpdaterEnv {
  host: UpdaterHost
  /** Service origin, or "" when no account service is configured. */
  serviceUrl: string
  instanceId(): string
  setUpdate(update: (state: UpdateFlowState) => UpdateFlowState): void
  isStore(): boolean
  log?: (...args: unknown[]) => void
}

export const releaseServiceUrl = (serviceUrl: string) => (serviceUrl === '' ? '' : serviceUrl + releaseServicePath)

/** A download size as "1.5 GB" or "85 MB" (at least 1 MB), empty when unknown; the units read the same in every language. */
export function downloadSizeText(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return ''
  const gib = 1024 ** 3
  if (bytes >= gib) return `${(bytes / gib).toFixed(1)} GB`
  return `${Math.max(1, Math.round(bytes / 1024 ** 2))} MB`
}

export function formatApproxDownloadSize(bytes: unknown): string {
  const size = downloadSizeText(bytes)
  return size ? ` (~${size})` : ''
}

const toRelease = (release: UpdateReleaseInfo | null | undefined): UpdateRelease | null =>
  release ? { ...release } : null

export const releaseSize = (release: Pick<UpdateReleaseInfo, 'installer_size' | 'estimated_download_bytes'>) =>
  release.installer_size ?? release.estimated_download_bytes

export async function runStartupCheck(env: UpdaterEnv): Promise<void> {
  const log = env.log ?? console.info
  const drop = () => env.setUpdate((s) => ({ ...s, pendingRelease: null }))
  // No service means no request at all; the library load is never held.
  if (env.isStore() || env.serviceUrl === '') return drop()
  const apiUrl = releaseServiceUrl(env.serviceUrl)
  const instanceId = env.instanceId()
  log('[App] Running startup update check...')
  try {
    const prefs = await env.host.getUpdatePreferences()
    if (prefs.auto_check_enabled === false) {
      log('[App] Auto-update check is disabled in preferences.')
      return drop()
    }
    const answer = await env.host.checkForUpdates(apiUrl, updateChannel, instanceId)
    log('[App] Update check result:', answer)
    env.setUpdate((s) => ({ ...s, currentVersion: answer.current_version || 'current' }))
    const release = answer.available ? toRelease(answer.release) : null
    if (release) {
      env.setUpdate((s) => ({ ...s, pendingRelease: release }))
      let cached: CachedDownloadInfo | null = null
      try {
        cached = await env.host.checkCachedDownload(release.version)
      } catch (error) {
        console.warn('[App] Failed to check cached download:', error)
      }
      if (cached && cached.version === release.version) {
        log('[App] Found cached download for version:', release.version)
        env.setUpdate((s) => ({
          ...s,
          phase: 'ready',
          progress: 100,
          message: updaterTexts.cachedReady(release.version),
          progressOpen: true,
        }))
      } else {
        env.setUpdate((s) => ({ ...s, promptOpen: true }))
      }
      return
    }
    if (!prefs.remind_after && !prefs.skip_version) return drop()
    try {
      const visible = await env.host.checkForUpdates(apiUrl, updateChannel, instanceId, true)
      const kept = visible.available && visible.release && visible.release.version !== prefs.skip_version ? toRelease(visible.release) : null
      env.setUpdate((s) => ({ ...s, pendingRelease: kept }))
    } catch (error) {
      console.warn('[App] Deferred visibility update check failed:', error)
      drop()
    }
  } catch (error) {
    console.error('[App] Startup update check failed:', error)
  }
}

export async function runManualCheck(env: UpdaterEnv): Promise<UpdateCheckResult> {
  const store = env.isStore()
  const answer = store
    ? await env.host.checkForUpdates('', updateChannel, null, true)
    : await env.host.checkForUpdates(releaseServiceUrl(env.serviceUrl), updateChannel, env.instanceId(), true)
  const release = !store && answer.reason !== 'store_managed_updates' && answer.available ? toRelease(answer.release) : null
  env.setUpdate((s) => ({
    ...s,
    currentVersion: answer.current_version || 'current',
    pendingRelease: release,
    promptOpen: s.promptOpen || release?.mandatory === true }))
  return answer
}

export interface ActionEnv {
  host: Pick<UpdaterHost, 'setUpdatePreferences' | 'downloadUpdate' | 'applyUpdateAndRestart'>
  /** A store build installs through the store: download and launch open it instead. */
  isStore(): boolean
  openStore(): Promise<void>
  getState(): UpdateFlowState
  setUpdate(update: (state: UpdateFlowState) => UpdateFlowState): void
  toast(message: string, kind: 'success' | 'error'): void
  openUrl(url: string): Promise<void>
  now(): number
}

async function openInstallerPage(env: ActionEnv, url: unknown) {
  const address = typeof url === 'string' ? url.trim() : ''
  if (address === '') return env.toast(promptText('installerUrlMissing'), 'error')
  try {
    await env.openUrl(address)
  } catch (error) {
    env.toast(promptText('openInstallerFailed', { message: errorText(error) }), 'error')
  }
}

export async function downloadAction(env: ActionEnv): Promise<void> {
  if (env.isStore()) return env.openStore()
  const release = env.getState().pendingRelease
  if (!release) return
  if (!release.installer_url || !release.installer_sha256) {
    const text = promptText('missingMetadata')
    env.setUpdate((s) => ({ ...s, phase: 'error', error: text, message: text }))
    env.toast(text, 'error')
    if (release.installer_url) await openInstallerPage(env, release.installer_url)
    return
  }
  env.setUpdate((s) => ({
    ...s,
    promptOpen: false,
    progressOpen: true,
    phase: 'downloading',
    error: null,
    message: updaterTexts.starting,
    progress: 0,
  }))
  try {
    await env.host.setUpdatePreferences(null, null, null)
    const done = await env.host.downloadUpdate()
    env.setUpdate((s) => ({ ...s, phase: 'ready', progress: 100, message: updaterTexts.downloaded(done.version) }))
  } catch (error) {
    const text = errorText(error)
    env.setUpdate((s) => ({
      ...s,
      error: text,
      phase: 'error',
      message: updaterTexts.downloadFailed,
      indicatorShown: false,
      progressOpen: true,
    }))
    env.toast(text, 'error')
    await openInstallerPage(env, release.installer_url)
  }
}

export async function remindLaterAction(env: ActionEnv): Promise<void> {
  try {
    await env.host.setUpdatePreferences(null, null, new Date(env.now() + remindDelayMs).toISOString())
    env.setUpdate((s) => ({ ...s, promptOpen: false }))
    env.toast(promptText('remindToast'), 'success')
  } catch (error) {
    env.toast(promptText('reminderFailed', { message: errorText(error) }), 'error')
  }
}

export async function skipAction(env: ActionEnv): Promise<void> {
  const version = env.getState().pendingRelease?.version
  if (!version) return
  try {
    await env.host.setUpdatePreferences(null, version, null)
    env.setUpdate((s) => ({ ...s, promptOpen: false, pendingRelease: null }))
    env.toast(promptText('skippedToast', { version }), 'success')
  } catch (error) {
    env.toast(promptText('skipFailed', { message: errorText(error) }), 'error')
  }
}

// "Launch Installer": the host starts the verified installer and ends the app, so
// success is rarely seen; a refusal is shown in the dialog and as a toast.
export async function launchAction(env: ActionEnv): Promise<void> {
  if (env.isStore()) return env.openStore()
  env.setUpdate((s) => ({ ...s, phase: 'installing', message: updaterTexts.launching }))
  try {
    await env.host.applyUpdateAndRestart()
  } catch (error) {
    const text = errorText(error)
    env.setUpdate((s) => ({ ...s, phase: 'error', error: text, message: updaterTexts.launchFailed }))
    env.toast(text, 'error')
  }
}

// The store build's updates come from the software centre: its page for this app
// opens through the system opener. The action always resolves.
export async function openStoreAction(
  openUrl: (url: string) => Promise<void>,
  toast: (message: string, kind: 'success' | 'error') => void,
): Promise<void> {
  try {
    await openUrl(storeHomeAddress)
  } catch (error) {
    toast(updaterTexts.storeOpenFailed(errorText(error)), 'error')
  }
}

// A mandatory release cannot be put off: with nothing open and no download under way, the prompt returns.
export const mandatoryReopen = (s: UpdateFlowState): UpdateFlowState =>
  s.pendingRelease?.mandatory === true && !s.promptOpen && !s.progressOpen && s.phase === 'idle' ? { ...s, promptOpen: true } : s
