import { useCallback, useRef, useState } from 'react'
import type { ShowToast } from '../kit/toastSlot'
import type { FileItem, SubtitleRow } from '../queue/records'
import type { FileFilter, Page } from './mainArea'
import { frameTexts } from './texts'

/** What the transcript view and the subtitle editor expose to the guard. */
export interface TranscriptViewHandle {
  /** True when the edits were saved. */
  saveChanges(): Promise<boolean>
}
export interface SubtitleEditorHandle {
  /** True when the lines were saved. */
  saveChanges(): Promise<boolean>
}

type Action = () => void

// The page frame's own state (it lives in App, so it outlasts a sign-out) with the
// unsaved-changes guard, page changes and item opening.
export function useFrameState(showToast: ShowToast) {
  const [activePage, setActivePageState] = useState<Page>('Dashboard')
  const [openTranscription, setOpenTranscription] = useState<FileItem | null>(null)
  const [editMode, setEditMode] = useState(false)
  const [openSubtitleProject, setOpenSubtitleProject] = useState<SubtitleRow | null>(null)
  const returnPage = useRef<Page | null>(null)
  const [fileFilter, setFileFilter] = useState<FileFilter | null>(null)
  const [guardOpen, setGuardOpen] = useState(false)
  const [saving, setSaving] = useState(false)

  // Dirty marks and the pending action are read by the guard right away, so they live in refs.
  const dirty = useRef({ transcript: false, subtitle: false })
  const pending = useRef<Action | null>(null)
  const transcriptView = useRef<TranscriptViewHandle | null>(null)
  const subtitleEditor = useRef<SubtitleEditorHandle | null>(null)
  const activePageRef = useRef(activePage)
  activePageRef.current = activePage

  const setActivePage = useCallback((page: Page) => {
    // Leaving the file list by any means forgets its filter.
    if (activePageRef.current === 'All Files' && page !== 'All Files') setFileFilter(null)
    activePageRef.current = page
    setActivePageState(page)
  }, [])

  const guardUnsavedChanges = useCallback((action: Action) => {
    if (!dirty.current.transcript && !dirty.current.subtitle) {
      action()
      return
    }
    pending.current = action
    setGuardOpen(true)
  }, [])

  const runPending = () => {
    const action = pending.current
    pending.current = null
    setGuardOpen(false)
    action?.()
  }

  const saveAndContinue = useCallback(async () => {
    setSaving(true)
    let saved = false
    try {
      if (dirty.current.subtitle) {
        // As for the transcript: a failed save keeps the edits and the dialog.
        saved = (await subtitleEditor.current?.saveChanges()) === true
        if (saved) dirty.current.subtitle = false
      } else if (dirty.current.transcript) {
        saved = (await transcriptView.current?.saveChanges()) === true
        // A failed save keeps the mark: the edits are still there and leaving must ask again.
        if (saved) dirty.current.transcript = false
      } else {
        saved = true
      }
    } catch (error) {
      console.error('Failed to save changes:', error)
      saved = false
    } finally {
      setSaving(false)
    }
    if (saved) runPending()
  }, [])

  const discardAndContinue = useCallback(() => {
    dirty.current = { transcript: false, subtitle: false }
    runPending()
  }, [])

  const cancelGuard = useCallback(() => {
    pending.current = null
    setGuardOpen(false)
  }, [])

  const closeItems = () => {
    setOpenTranscription(null)
    setEditMode(false)
    setOpenSubtitleProject(null)
    dirty.current = { transcript: false, subtitle: false }
  }

  const changePage = useCallback(
    (page: Page) =>
      guardUnsavedChanges(() => {
        setFileFilter(null)
        setActivePage(page)
        closeItems()
      }),
    [guardUnsavedChanges, setActivePage],
  )

  const openFile = useCallback(
    (file: FileItem, edit: boolean) => {
      if (file.status === 'completed') {
        setEditMode(edit)
        setOpenTranscription(file)
      } else if (!edit && file.status === 'failed') {
        showToast(file.errorMessage || frameTexts.transcriptionFailed, 'error')
      }
    },
    [showToast],
  )

  const openSubtitle = useCallback(
    (row: SubtitleRow) => {
      if (row.status !== 'completed') return
      returnPage.current = activePageRef.current
      setOpenSubtitleProject(row)
      setActivePage('Subtitle Generator')
    },
    [setActivePage],
  )

  const backFromTranscript = useCallback(
    () =>
      guardUnsavedChanges(() => {
        setOpenTranscription(null)
        setEditMode(false)
        dirty.current.transcript = false
      }),
    [guardUnsavedChanges],
  )

  const backFromSubtitleEditor = useCallback(
    () =>
      guardUnsavedChanges(() => {
        setOpenSubtitleProject(null)
        dirty.current.subtitle = false
        const page = returnPage.current
        returnPage.current = null
        if (page) setActivePage(page)
      }),
    [guardUnsavedChanges, setActivePage],
  )

  const viewAll = useCallback(
    (filter: FileFilter) => {
      setActivePage('All Files')
      setFileFilter(filter)
    },
    [setActivePage],
  )

  return {
    activePage,
    openTranscription,
    setOpenTranscription,
    editMode,
    openSubtitleProject,
    fileFilter,
    guardOpen,
    saving,
    transcriptView,
    subtitleEditor,
    setTranscriptDirty: useCallback((value: boolean) => void (dirty.current.transcript = value), []),
    setSubtitleDirty: useCallback((value: boolean) => void (dirty.current.subtitle = value), []),
    isDirty: () => dirty.current.transcript || dirty.current.subtitle,
    guardUnsavedChanges,
    saveAndContinue,
    discardAndContinue,
    cancelGuard,
    changePage,
    openFile,
    openSubtitle,
    backFromTranscript,
    backFromSubtitleEditor,
    viewAll,
  }
}

export type FrameState = ReturnType<typeof useFrameState>
