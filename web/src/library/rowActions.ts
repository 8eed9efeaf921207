// The row actions of the library pages that reach the host: delete and rename a
// transcription, delete and rename a subtitle project. Each reports its outcome through the toast
// and tells the frame about the change only when the host took it.
import { errorText, type BackendApi } from '../bridge'
import type { ShowToast } from '../kit/toastSlot'
import { libraryMessages } from './messages'
import type { FileItem, SubtitleRow } from './records'

export type RowActionsApi = Pick<
  BackendApi,
  'deleteTranscription' | 'updateTranscriptMetadata' | 'deleteSubtitleProject' | 'updateSubtitleMetadata'
>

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

// The host's rename first (when there is one to ask), then the row; a refusal keeps the name.
async function renameRow(
  deps: RowActionDeps,
  hostRename: (() => Promise<unknown>) | null,
  id: string,
  newName: string,
  onRenamed: (id: string, name: string) => void,
): Promise<void> {
  try {
    if (deps.desktop && hostRename) await hostRename()
  } catch (error) {
    deps.toast(libraryMessages.renameFailed(errorText(error)), 'error')
    return
  }
  onRenamed(id, newName)
  deps.toast(libraryMessages.renamed(newName))
}

/** `newName` is the rename dialog's answer: trimmed, not empty, not the current name. */
export function renameTranscriptionRow(
  deps: RowActionDeps,
  file: FileItem,
  newName: string,
  onRenamed: (id: string, name: string) => void,
): Promise<void> {
  const id = file.transcriptionId
  return renameRow(deps, id ? () => deps.api.updateTranscriptMetadata(id, { name: newName }) : null, file.id, newName, onRenamed)
}

/** A subtitle row's id is its project folder once the job completed. */
export function renameSubtitleRow(
  deps: RowActionDeps,
  row: SubtitleRow,
  newName: string,
  onRenamed: (id: string, name: string) => void,
): Promise<void> {
  const hostRename = row.id ? () => deps.api.updateSubtitleMetadata(row.id, { name: newName }) : null
  return renameRow(deps, hostRename, row.id, newName, onRenamed)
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
