// The row actions both library pages offer: one open menu at a time, the delete
// confirmation and the rename dialog, and the host calls behind them.
import { useCallback, useMemo, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, isDesktopShell } from '../bridge'
import type { ShowToast } from '../kit/toastSlot'
import { DeleteConfirmDialog } from './DeleteConfirmDialog'
import type { FileItem, SubtitleRow } from './records'
import { RenameDialog } from './RenameDialog'
import {
  deleteSubtitleRow,
  deleteTranscriptionRow,
  renameSubtitleRow,
  renameTranscriptionRow,
  type RowActionsApi,
} from './rowActions'

// A page passes the callbacks of the rows it lists.
export interface RowActionCallbacks {
  onDeleteFile?(file: FileItem): void
  onUpdateName?(id: string, name: string): void
  onDeleteSubtitle?(row: SubtitleRow): void
  onUpdateSubtitleName?(id: string, name: string): void
  onToast: ShowToast
  /** The host's commands; tests pass their own. */
  api?: RowActionsApi
}

type Pending = { kind: 'transcription'; row: FileItem } | { kind: 'subtitle'; row: SubtitleRow }

export function useRowActions({
  onDeleteFile,
  onUpdateName,
  onDeleteSubtitle,
  onUpdateSubtitleName,
  onToast,
  api = backendApi,
}: RowActionCallbacks) {
  const { t } = useTranslation('app')
  const [openMenu, setOpenMenu] = useState<string | null>(null)
  const [deleting, setDeleting] = useState<Pending | null>(null)
  const [renaming, setRenaming] = useState<Pending | null>(null)
  const deps = useMemo(
    () => ({ api, toast: onToast, desktop: isDesktopShell(), subtitleDeletedText: t('subtitles.generator.deleted') }),
    [api, onToast, t],
  )
  const closeMenu = useCallback(() => setOpenMenu(null), [])
  const toggleMenu = useCallback((key: string) => setOpenMenu((open) => (open === key ? null : key)), [])

  const confirmDelete = () => {
    if (!deleting) return
    if (deleting.kind === 'transcription') {
      if (onDeleteFile) void deleteTranscriptionRow(deps, deleting.row, onDeleteFile)
    } else if (onDeleteSubtitle) void deleteSubtitleRow(deps, deleting.row, onDeleteSubtitle)
  }

  const confirmRename = (name: string) => {
    if (!renaming) return
    if (renaming.kind === 'transcription') {
      if (onUpdateName) void renameTranscriptionRow(deps, renaming.row, name, onUpdateName)
    } else if (onUpdateSubtitleName) void renameSubtitleRow(deps, renaming.row, name, onUpdateSubtitleName)
  }

  const dialogs = (
    <>
      <DeleteConfirmDialog
        open={deleting !== null}
        kind={deleting?.kind ?? 'transcription'}
        onClose={() => setDeleting(null)}
        onConfirm={confirmDelete}
      />
      <RenameDialog
        open={renaming !== null}
        currentName={renaming?.row.name ?? ''}
        title={renaming?.kind === 'subtitle' ? t('files.renameModal.titleSubtitle') : undefined}
        onClose={() => setRenaming(null)}
        onRename={confirmRename}
      />
    </>
  )

  return {
    openMenu,
    toggleMenu,
    closeMenu,
    askDeleteFile: (row: FileItem) => setDeleting({ kind: 'transcription', row }),
    askDeleteSubtitle: (row: SubtitleRow) => setDeleting({ kind: 'subtitle', row }),
    askRename: (row: FileItem) => setRenaming({ kind: 'transcription', row }),
    askRenameSubtitle: (row: SubtitleRow) => setRenaming({ kind: 'subtitle', row }),
    dialogs,
  }
}
