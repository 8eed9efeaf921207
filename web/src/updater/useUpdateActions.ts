// The update screens' actions bound to the frame's update state.
import { useEffect, useMemo, useRef } from 'react'
import { backendApi } from '../bridge/backendApi'
import { openWithSystem } from '../bridge/opener'
import type { UpdateFlowState } from '../frame/updateFlow'
import type { ShowToast } from '../kit/toastSlot'
import { downloadAction, launchAction, mandatoryReopen, remindLaterAction, skipAction, type ActionEnv } from './flow'

export interface StoreUpdates {
  managed: boolean
  open(): Promise<void>
}

export function useUpdateActions(
  state: UpdateFlowState,
  setUpdate: (update: (state: UpdateFlowState) => UpdateFlowState) => void,
  showToast: ShowToast,
  store: StoreUpdates,
  host: ActionEnv['host'] = backendApi,
) {
  const storeRef = useRef(store)
  storeRef.current = store
  const current = useRef(state)
  current.current = state
  const mustReopen = mandatoryReopen(state) !== state
  useEffect(() => {
    if (mustReopen) setUpdate(mandatoryReopen)
  }, [mustReopen, setUpdate])
  return useMemo(() => {
    const env: ActionEnv = {
      host,
      isStore: () => storeRef.current.managed,
      openStore: () => storeRef.current.open(),
      getState: () => current.current,
      setUpdate,
      toast: (message, kind) => showToast(message, kind),
      openUrl: (url) => openWithSystem(url),
      now: () => Date.now(),
    }
    return {
      download: () => void downloadAction(env),
      remindLater: () => void remindLaterAction(env),
      skip: () => void skipAction(env),
      launch: () => void launchAction(env),
      openStore: () => void storeRef.current.open(),
      closePrompt: () => setUpdate((s) => ({ ...s, promptOpen: false })),
      closeProgress: () => setUpdate((s) => ({ ...s, progressOpen: false })),
      continueInBackground: () => setUpdate((s) => ({ ...s, progressOpen: false, indicatorShown: true })),
      expand: () => setUpdate((s) => ({ ...s, progressOpen: true, indicatorShown: false })),
      keepDownloading: () => setUpdate((s) => ({ ...s, closeConfirmOpen: false })),
    }
  }, [host, setUpdate, showToast])
}
