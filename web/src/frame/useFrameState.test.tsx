import { act, renderHook } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import type { FileItem, SubtitleRow } from '../queue/records'
import { useFrameState } from './useFrameState'

const completed = { id: '1', name: 'Interview', status: 'completed' } as FileItem
const failed = { id: '2', name: 'Broken', status: 'failed', errorMessage: 'ffmpeg died' } as FileItem
const project = { id: '9', name: 'Clip', status: 'completed' } as SubtitleRow

// The transcript view is open with unsaved edits; the user picks another page.
function withDirtyTranscript(save: () => Promise<boolean>) {
  const toast = vi.fn()
  const hook = renderHook(() => useFrameState(toast))
  act(() => hook.result.current.openFile(completed, false))
  hook.result.current.transcriptView.current = { saveChanges: vi.fn(save) }
  act(() => hook.result.current.setTranscriptDirty(true))
  act(() => hook.result.current.changePage('All Files'))
  return hook
}

describe('unsaved-changes guard', () => {
  it('runs the action at once when nothing is dirty', () => {
    const { result } = renderHook(() => useFrameState(vi.fn()))
    act(() => result.current.openFile(completed, false))
    act(() => result.current.changePage('Voice Note'))
    expect(result.current.guardOpen).toBe(false)
    expect(result.current.activePage).toBe('Voice Note')
    expect(result.current.openTranscription).toBeNull()
  })

  it('holds the page change and asks', () => {
    const { result } = withDirtyTranscript(async () => true)
    expect(result.current.guardOpen).toBe(true)
    expect(result.current.activePage).toBe('Dashboard')
    expect(result.current.openTranscription).toBe(completed)
  })

  it('Save that succeeds switches and clears the mark', async () => {
    const { result } = withDirtyTranscript(async () => true)
    await act(() => result.current.saveAndContinue())
    expect(result.current.guardOpen).toBe(false)
    expect(result.current.activePage).toBe('All Files')
    expect(result.current.isDirty()).toBe(false)
  })

  it.each([
    ['answers false', async () => false],
    ['throws', async () => Promise.reject(new Error('write failed'))],
  ])('Save that %s keeps the dialog, the view and the dirty mark', async (_name, save) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { result } = withDirtyTranscript(save)
    await act(() => result.current.saveAndContinue())
    expect(result.current.guardOpen).toBe(true)
    expect(result.current.activePage).toBe('Dashboard')
    expect(result.current.openTranscription).toBe(completed)
    expect(result.current.isDirty()).toBe(true)
    // Cancelling now and leaving again must still ask: the edits were not saved.
    act(() => result.current.cancelGuard())
    act(() => result.current.changePage('Voice Note'))
    expect(result.current.guardOpen).toBe(true)
  })

  it('Discard switches without saving', () => {
    const hook = withDirtyTranscript(async () => true)
    const save = hook.result.current.transcriptView.current!.saveChanges
    act(() => hook.result.current.discardAndContinue())
    expect(save).not.toHaveBeenCalled()
    expect(hook.result.current.activePage).toBe('All Files')
    expect(hook.result.current.isDirty()).toBe(false)
  })

  it('Cancel keeps the transcript open and the page unchanged', () => {
    const { result } = withDirtyTranscript(async () => true)
    act(() => result.current.cancelGuard())
    expect(result.current.guardOpen).toBe(false)
    expect(result.current.activePage).toBe('Dashboard')
    expect(result.current.openTranscription).toBe(completed)
  })

  it('saves the subtitle editor and goes back to the page the project was opened from', async () => {
    const { result } = renderHook(() => useFrameState(vi.fn()))
    act(() => result.current.changePage('All Files'))
    act(() => result.current.openSubtitle(project))
    expect(result.current.activePage).toBe('Subtitle Generator')
    // The first save fails: the editor stays open with its edits and the dialog asks again.
    const saveChanges = vi.fn(async () => false).mockResolvedValueOnce(false).mockResolvedValueOnce(true)
    result.current.subtitleEditor.current = { saveChanges }
    act(() => result.current.setSubtitleDirty(true))
    act(() => result.current.backFromSubtitleEditor())
    expect(result.current.guardOpen).toBe(true)
    await act(() => result.current.saveAndContinue())
    expect(result.current.guardOpen).toBe(true)
    expect(result.current.openSubtitleProject).toBe(project)
    await act(() => result.current.saveAndContinue())
    expect(saveChanges).toHaveBeenCalledTimes(2)
    expect(result.current.openSubtitleProject).toBeNull()
    expect(result.current.activePage).toBe('All Files')
  })
})

describe('opening rows and the file-list filter', () => {
  it('opens completed rows, toasts failed ones, ignores the rest', () => {
    const toast = vi.fn()
    const { result } = renderHook(() => useFrameState(toast))
    act(() => result.current.openFile({ ...completed, status: 'processing' }, false))
    expect(result.current.openTranscription).toBeNull()
    act(() => result.current.openFile(failed, false))
    expect(toast).toHaveBeenCalledWith('ffmpeg died', 'error')
    act(() => result.current.openFile({ ...failed, errorMessage: undefined }, false))
    expect(toast).toHaveBeenLastCalledWith('Transcription failed', 'error')
    act(() => result.current.openFile(completed, true))
    expect(result.current.openTranscription).toBe(completed)
    expect(result.current.editMode).toBe(true)
  })

  it('"View all" filters the file list until it is left', () => {
    const { result } = renderHook(() => useFrameState(vi.fn()))
    act(() => result.current.viewAll('transcriptions'))
    expect(result.current.activePage).toBe('All Files')
    expect(result.current.fileFilter).toBe('transcriptions')
    act(() => result.current.changePage('Dashboard'))
    act(() => result.current.changePage('All Files'))
    expect(result.current.fileFilter).toBeNull()
  })

  it('ignores a project row that is not completed', () => {
    const { result } = renderHook(() => useFrameState(vi.fn()))
    act(() => result.current.openSubtitle({ ...project, status: 'processing' }))
    expect(result.current.openSubtitleProject).toBeNull()
    expect(result.current.activePage).toBe('Dashboard')
  })
})
