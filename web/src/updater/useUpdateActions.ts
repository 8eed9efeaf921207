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
  store: { managed: boolean; open(): Promise<void> } = { managed: false, open: async () => {} },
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
      getState: () => current.current,
      setUpdate,
      toast: (message, kind) => showToast(message, kind),
      openUrl: (url) => openWithSystem(url),
      now: () => Date.now(),
    }
    return {
      // A store build installs its updates through the store.
      download: () => void (storeRef.current.managed ? storeRef.current.open() : downloadAction(env)),
      remindLater: () => void remindLaterAction(env),
      skip: () => void skipAction(env),
      install: () =>
        void host.applyUpdateAndRestart().catch((error: unknown) => showToast(String(error), 'error')),
    }
  }, [host, setUpdate, showToast])
}
