import type { TFunction } from 'i18next'
import type { UpdateCheckResult, UpdateReleaseInfo } from '../bridge/types'
import { downloadSizeText, releaseSize } from '../updater/flow'

/** Download size of a release as shown to the user. */
export const releaseSizeText = (release: Pick<UpdateReleaseInfo, 'installer_size' | 'estimated_download_bytes'>) =>
  downloadSizeText(releaseSize(release))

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
