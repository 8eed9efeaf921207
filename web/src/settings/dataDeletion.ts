import type { TFunction } from 'i18next'
import type { Workspace, WorkspaceDataDeleteResult } from '../bridge/types'

/** The host commands the deletions use; `backendApi` in the app, a stand-in in tests. */
export interface DeletionApi {
  listWorkspaces(): Promise<Workspace[]>
  deleteAllWorkspaceData(workspaceId: string, allWorkspaces?: boolean): Promise<WorkspaceDataDeleteResult>
  deleteWorkspace(workspaceId: string): Promise<boolean>
}

export const allWorkspaces = '__all__'

/** A wipe step that failed with a message meant for the user. */
export class WipeError extends Error {}

const itemsOf = (r: WorkspaceDataDeleteResult) =>
  (r.transcriptions_deleted ?? 0) + (r.voice_notes_deleted ?? 0) + (r.subtitles_deleted ?? 0)

async function removeNonDefault(api: DeletionApi, workspaces: Workspace[]): Promise<number> {
  let removed = 0
  for (const w of workspaces) {
    if (w.isDefault) continue
    if (await api.deleteWorkspace(w.id)) removed += 1
  }
  return removed
}

/**
 * The wipe before an account deletion: every workspace's data, then every non-default
 * workspace. Answers the success text; the first refused workspace stops it with a
 * WipeError, and a rejected listing passes the host's rejection on unchanged.
 */
export async function wipeLocalData(api: DeletionApi, t: TFunction): Promise<string> {
  const workspaces = await api.listWorkspaces()
  for (const w of workspaces) {
    const result = await api.deleteAllWorkspaceData(w.id, true)
    if (!result.success) throw new WipeError(result.error || t('privacy.workspaceDeleteFailed', { name: w.name }))
  }
  const removed = await removeNonDefault(api, workspaces)
  return removed > 0 ? t('privacy.localDeletedWithWorkspaces', { count: removed }) : t('privacy.localDeletedSimple')
}

export interface PrivacyOutcome {
  result: { success: boolean; message: string }
  /** The new list after deleting everything. */
  workspaces?: Workspace[]
  /** The library on disk changed and the frame must reload it. */
  changed: boolean
}

/** The Privacy tab's deletion of one workspace's data, or of all of them. */
export async function deleteWorkspaceData(
  api: DeletionApi,
  t: TFunction,
  selection: string,
  workspaces: Workspace[],
  selectedName: string,
): Promise<PrivacyOutcome> {
  try {
    if (selection === allWorkspaces) {
      let items = 0
      // The first wipe that left something behind is what the user is told.
      let failure: string | null = null
      for (const w of workspaces) {
        const r = await api.deleteAllWorkspaceData(w.id, true)
        items += itemsOf(r)
        if (!r.success && failure === null) failure = r.error || t('privacy.workspaceDeleteFailed', { name: w.name })
      }
      const removed = await removeNonDefault(api, workspaces)
      const fresh = await api.listWorkspaces()
      if (failure !== null) return { result: { success: false, message: failure }, workspaces: fresh, changed: true }
      const message =
        removed > 0
          ? t('privacy.deleteResultWithWorkspaces', { items, workspaces: removed })
          : t('privacy.deleteResultItemsOnly', { items })
      return { result: { success: true, message }, workspaces: fresh, changed: true }
    }
    const r = await api.deleteAllWorkspaceData(selection)
    const result = r.success
      ? { success: true, message: t('privacy.deleteResultWorkspace', { items: itemsOf(r), name: selectedName }) }
      : { success: false, message: r.error || t('privacy.deleteFailedGeneric') }
    return { result, changed: true }
  } catch (error) {
    console.error('Failed to delete workspace data:', error)
    return { result: { success: false, message: t('privacy.deleteFailedOperation') }, changed: false }
  }
}
