import { act, renderHook } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { clampProgress, useUpdateFlow } from './updateFlow'

function fakeHost() {
  const handlers = new Map<string, (payload: unknown) => void>()
  const unlistened: string[] = []
  return {
    handlers,
    unlistened,
    forceCloseApp: vi.fn(async () => Promise.reject(new Error('no window'))),
    listen: vi.fn(async <T,>(event: string, handler: (payload: T) => void) => {
      handlers.set(event, handler as (payload: unknown) => void)
      return () => void unlistened.push(event)
    }),
  }
}

describe('update listeners', () => {
  it.each([
    [150, 100],
    [-3, 0],
    [undefined, 0],
    [42.5, 42.5],
  ])('clamps progress %s to %s', (value, clamped) => {
    expect(clampProgress(value)).toBe(clamped)
  })

  it('feeds the progress dialog, marks the installer ready and asks before closing', async () => {
    const host = fakeHost()
    const { result } = renderHook(() => useUpdateFlow(host))
    await act(async () => {})
    act(() => host.handlers.get('update-download-progress')!({ progress: 120, message: 'Downloading' }))
    expect(result.current.state).toMatchObject({ progress: 100, message: 'Downloading' })
    act(() => host.handlers.get('update-download-complete')!({ version: '1.6.0' }))
    expect(result.current.state).toMatchObject({ phase: 'ready', message: 'Installer for 1.6.0 downloaded and verified.' })
    act(() => host.handlers.get('confirm-close-during-download')!(null))
    expect(result.current.state.closeConfirmOpen).toBe(true)
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await act(async () => result.current.confirmClose())
    expect(host.forceCloseApp).toHaveBeenCalled()
  })

  it('an empty progress message keeps the last one; completion brings the dialog back', async () => {
    const host = fakeHost()
    const { result } = renderHook(() => useUpdateFlow(host))
    await act(async () => {})
    act(() =>
      result.current.setState((s) => ({
        ...s,
        pendingRelease: { version: '1.7.0' },
        phase: 'downloading',
        progressOpen: false,
        indicatorShown: true,
      })),
    )
    await act(async () => {})
    act(() => host.handlers.get('update-download-progress')!({ progress: 10, message: 'Downloading q.AppImage...' }))
    act(() => host.handlers.get('update-download-progress')!({ progress: 20, message: '' }))
    act(() => host.handlers.get('update-download-progress')!({ progress: 30 }))
    expect(result.current.state).toMatchObject({ progress: 30, message: 'Downloading q.AppImage...' })
    act(() => host.handlers.get('update-download-complete')!({}))
    expect(result.current.state).toMatchObject({
      phase: 'ready',
      progress: 100,
      message: 'Installer for 1.7.0 downloaded and verified.',
      progressOpen: true,
      indicatorShown: false,
    })
  })

  it('registers again when the offered release changes', async () => {
    const host = fakeHost()
    const { result } = renderHook(() => useUpdateFlow(host))
    await act(async () => {})
    act(() => result.current.setState((s) => ({ ...s, pendingRelease: { version: '2.0.0' } })))
    await act(async () => {})
    expect(host.listen).toHaveBeenCalledTimes(6)
    expect(host.unlistened.sort()).toEqual(['confirm-close-during-download', 'update-download-complete', 'update-download-progress'])
  })
})
