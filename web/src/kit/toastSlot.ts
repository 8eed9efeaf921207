import { withoutPaths } from './shortError'

export type ToastType = 'success' | 'error'

export interface Toast {
  /** Tells one toast from the next, also two with the same message. */
  id: number
  message: string
  type: ToastType
}

export interface ShowToastOptions {
  /** False keeps the toast until the next one replaces it (the lasting library-load error). */
  autoHide?: boolean
}

export type ShowToast = (message: string, type?: ToastType, options?: ShowToastOptions) => void

export const toastDurationMs = 3000

// The single toast slot: a new toast replaces the one shown at once, and each toast is
// emptied 3 s after it was shown. A timer only ever clears its own toast, so a toast that
// replaced an earlier one always gets its full 3 s.
export function createToastSlot(onChange: (toast: Toast | null) => void) {
  let current: Toast | null = null
  let timer: ReturnType<typeof setTimeout> | undefined
  let lastId = 0

  const show: ShowToast = (message, type = 'success', options = {}) => {
    clearTimeout(timer)
    timer = undefined
    // Whatever a screen passes, no toast shows a full path.
    const toast: Toast = { id: ++lastId, message: withoutPaths(message), type }
    current = toast
    onChange(toast)
    if (options.autoHide === false) return
    timer = setTimeout(() => {
      timer = undefined
      if (current?.id !== toast.id) return
      current = null
      onChange(null)
    }, toastDurationMs)
  }

  return {
    show,
    current: () => current,
    dispose: () => clearTimeout(timer),
  }
}
