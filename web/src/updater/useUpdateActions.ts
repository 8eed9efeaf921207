// The prompt's and progress dialog's actions bound to the frame's update state.
import { useEffect, useMemo, useRef } from 'react'
import { backendApi } from '../bridge/backendApi'
import { openWithSystem } from '../bridge/opener'
import type { UpdateFlowState } from '../frame/updateFlow'
import type { ShowToast } from '../kit/toastSlot'
import { downloadAction, mandatoryReopen, remindLaterAction, skipAction, type ActionEnv } from './flow'

export function useUpdateActions(
  state: UpdateFlowState,
  setUpdate: (update: (state: UpdateFlowState) => UpdateFlowState) => void,
  showToast: ShowToast,
  host: ActionEnv['host'] = backendApi,
) {
  const current = useRef(state)
  current.current = state
  const mustReopen = mandatoryReopen(state) !== state
  useEffect(() => {
    if (mustReopen) setUpdate(mandatoryReopen)
  }, [mustReopen, setUpdate])
  return useMemo(() => {
    const env: ActionEnv = {
      host,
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
      install: () =>
        void host.applyUpdateAndRestart().catch((error: unknown) => showToast(String(error), 'error')),
    }
  }, [host, setUpdate, showToast])
}
