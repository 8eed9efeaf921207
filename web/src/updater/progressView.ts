// What the download progress dialog shows for a phase: subtitle, status line, buttons
// and whether it may be closed. Pure, so every phase and mandatory pairing is a table row.
import type { UpdatePhase } from '../frame/updateFlow'
import { updaterTexts } from './texts'

export type ProgressButton = 'retry' | 'later' | 'launch' | 'background' | 'updating' | 'close'

export interface ProgressView {
  subtitle: string
  status: { kind: 'ready' | 'error' | 'busy'; text: string }
  buttons: { id: ProgressButton; label: string; disabled: boolean }[]
  /** False: Escape, a press outside and the close button do nothing. */
  closable: boolean
}

export const percentOf = (progress: number) => Math.round(Math.min(100, Math.max(0, Number.isFinite(progress) ? progress : 0)))

export function progressView(phase: UpdatePhase, mandatory: boolean, message: string, error: string | null): ProgressView {
  // "idle" is shown as "downloading".
  const shown = phase === 'idle' ? 'downloading' : phase
  const { subtitle: sub, status: st, buttons: label } = updaterTexts
  const subtitle =
    shown === 'ready'
      ? mandatory ? sub.readyMandatory : sub.ready
      : shown === 'error'
        ? mandatory ? sub.errorMandatory : sub.error
        : mandatory ? sub.otherMandatory : sub.other

  const status: ProgressView['status'] =
    shown === 'ready'
      ? { kind: 'ready', text: message || st.verified }
      : shown === 'error'
        ? { kind: 'error', text: error || message || st.failed }
        : {
            kind: 'busy',
            text: shown === 'downloading' ? st.downloading : shown === 'installing' ? st.installing : message || st.preparing,
          }

  const button = (id: ProgressButton, disabled = false) => ({ id, label: label[id], disabled })
  let buttons: ProgressView['buttons']
  if (shown === 'error' && mandatory) buttons = [button('retry')]
  else if (shown === 'ready') buttons = mandatory ? [button('launch')] : [button('later'), button('launch')]
  else if (shown === 'downloading' && !mandatory) buttons = [button('background')]
  else if (shown === 'downloading' || shown === 'installing' || mandatory) buttons = [button('updating', true)]
  else buttons = [button('close')]

  const closable = !mandatory && phase !== 'installing' && phase !== 'downloading'
  return { subtitle, status, buttons, closable }
}
