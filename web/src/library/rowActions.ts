// The row actions of the library pages that reach the host: delete and rename a
// transcription, delete a subtitle project. Each reports its outcome through the toast
// and tells the frame about the change only when the host took it.
import { errorText, type BackendApi } from '../bridge'
import type { ShowToast } from '../kit/toastSlot'
import { libraryMessages } from './messages'
import type { FileItem, SubtitleRow } from './records'

export type RowActionsApi = Pick<BackendApi, 'deleteTranscription' | 'updateTranscriptMetadata' | 'deleteSubtitleProject'>

export interface RowActionDeps {
  api: RowActionsApi
  /** Outside the desktop host the rows change without a host call. */
  desktop: boolean
  toast: ShowToast
  /** The "Subtitle project deleted" text of the interface language. */
  subtitleDeletedText: string
}

export async function deleteTranscriptionRow(
  deps: RowActionDeps,
  file: FileItem,
  onDeleted: (file: FileItem) => void,
): Promise<void> {
  try {
    if (deps.desktop && file.transcriptionId) await deps.api.deleteTranscription(file.transcriptionId)
  } catch (error) {
    deps.toast(libraryMessages.deleteFailed(errorText(error)), 'error')
    return
  }
  onDeleted(file)
  deps.toast(libraryMessages.deleted(file.name))
}

/** `newName` is the rename dialog's answer: trimmed, not empty, not the current name. */
export async function renameTranscriptionRow(
  deps: RowActionDeps,
  file: FileItem,
  newName: string,
  onRenamed: (id: string, name: string) => void,
): Promise<void> {
  try {
    if (deps.desktop && file.transcriptionId) await deps.api.updateTranscriptMetadata(file.transcriptionId, { name: newName })
  } catch (error) {
    deps.toast(libraryMessages.renameFailed(errorText(error)), 'error')
    return
  }
  onRenamed(file.id, newName)
  deps.toast(libraryMessages.renamed(newName))
}

// The wrapper answers false for a refusal; that is not told apart from a removal.
export async function deleteSubtitleRow(
  deps: RowActionDeps,
  row: SubtitleRow,
  onDeleted: (row: SubtitleRow) => void,
): Promise<void> {
  try {
    if (deps.desktop) await deps.api.deleteSubtitleProject(row.id)
  } catch (error) {
    console.error('Failed to delete subtitle project:', error)
    deps.toast(libraryMessages.subtitleDeleteFailed, 'error')
    return
  }
  onDeleted(row)
  deps.toast(deps.subtitleDeletedText)
}
