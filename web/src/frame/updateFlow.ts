// The update state the frame keeps for the update screens, and its host listeners.
import { useCallback, useEffect, useState } from 'react'
import type { FrameHost } from '../app/host'
import { frameTexts } from './texts'

export interface UpdateRelease {
  version: string
  installer_size?: number | null
  estimated_download_bytes?: number | null
  mandatory?: boolean
  [key: string]: unknown
}

export type UpdatePhase = 'idle' | 'downloading' | 'installing' | 'ready' | 'error'

export interface UpdateFlowState {
  pendingRelease: UpdateRelease | null
  promptOpen: boolean
  phase: UpdatePhase
  progress: number
  message: string
  error: string | null
  progressOpen: boolean
  indicatorShown: boolean
  closeConfirmOpen: boolean
  /** The version the last update check answered as installed. */
  currentVersion?: string
}

export const initialUpdateFlow: UpdateFlowState = {
  pendingRelease: null,
  promptOpen: false,
  phase: 'idle',
  progress: 0,
  message: '',
  error: null,
  progressOpen: false,
  indicatorShown: false,
  closeConfirmOpen: false,
}

export const clampProgress = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0

export function listenToUpdateEvents(
  host: Pick<FrameHost, 'listen'>,
  on: { progress(progress: number, message: string): void; complete(version: string): void; confirmClose(): void },
): () => void {
  const registrations = [
    host.listen<{ progress?: number; message?: string }>('update-download-progress', (payload) =>
      on.progress(clampProgress(payload?.progress), payload?.message ?? ''),
    ),
    host.listen<{ version?: string }>('update-download-complete', (payload) => on.complete(payload?.version ?? '')),
    host.listen<unknown>('confirm-close-during-download', () => on.confirmClose()),
  ].map((registration) =>
    registration.catch((error) => {
      console.error('Failed to listen to update events:', error)
      return null
    }),
  )
  return () => registrations.forEach((registration) => void registration.then((unlisten) => unlisten?.()))
}

export function useUpdateFlow(host: Pick<FrameHost, 'listen' | 'forceCloseApp'>) {
  const [state, setState] = useState<UpdateFlowState>(initialUpdateFlow)
  const version = state.pendingRelease?.version

  // Registered at start and again whenever the offered release changes.
  useEffect(
    () =>
      listenToUpdateEvents(host, {
        // An event without a message keeps the last one.
        progress: (progress, message) => setState((s) => ({ ...s, progress, message: message || s.message })),
        // A finished download brings the dialog back, also from the background.
        complete: (done) =>
          setState((s) => ({
            ...s,
            phase: 'ready',
            progress: 100,
            message: frameTexts.installerReady(done || s.pendingRelease?.version || ''),
            indicatorShown: false,
            progressOpen: true,
          })),
        confirmClose: () => setState((s) => ({ ...s, closeConfirmOpen: true })),
      }),
    [host, version],
  )

  const confirmClose = useCallback(() => {
    host.forceCloseApp().catch((error) => console.error('Failed to close the app:', error))
  }, [host])

  return { state, setState, confirmClose }
}
