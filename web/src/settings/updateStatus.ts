import type { TFunction } from 'i18next'
import type { UpdateCheckResult, UpdateReleaseInfo } from '../bridge/types'

const gib = 1_073_741_824
const mib = 1_048_576

/** Download size of a release as shown to the user; the units are the same in every language. */
export function releaseSizeText(release: Pick<UpdateReleaseInfo, 'installer_size' | 'estimated_download_bytes'>): string {
  const bytes = release.installer_size ?? release.estimated_download_bytes
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return ''
  if (bytes >= gib) return `${(bytes / gib).toFixed(1)} GB`
  return `${Math.max(1, Math.round(bytes / mib))} MB`
}

export function availabilitySentence(t: TFunction, release: UpdateReleaseInfo): string {
  const size = releaseSizeText(release)
  return size
    ? t('about.updateAvailableWithSize', { version: release.version, size })
    : t('about.updateAvailableNoSize', { version: release.version })
}

export interface UpdateLine {
  status: string
  latestVersion: string | null
}

/** The line the About tab starts from, given what the frame knows. */
export function restingUpdateLine(t: TFunction, store: boolean, release: UpdateReleaseInfo | null): UpdateLine {
  if (store) return { status: t('about.storeUpdatesManaged'), latestVersion: null }
  if (release) return { status: availabilitySentence(t, release), latestVersion: release.version }
  return { status: t('about.noPendingReminder'), latestVersion: null }
}

/** The line after a manual check; a rejected check passes `null`. */
export function checkedUpdateLine(t: TFunction, result: UpdateCheckResult | null): UpdateLine {
  if (!result) return { status: t('about.unableCheckUpdates'), latestVersion: null }
  if (result.reason === 'store_managed_updates') return { status: t('about.updatesStoreManagedShort'), latestVersion: null }
  if (result.available && result.release) {
    return { status: availabilitySentence(t, result.release), latestVersion: result.release.version }
  }
  return { status: t('about.onLatestVersion'), latestVersion: null }
}
