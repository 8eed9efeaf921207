import { useRef } from 'react'

type FocusHandler = (event: Event) => void

// Radix gives the focus back only to its own trigger; our dialogs are mostly opened from
// page state, so remember what had the focus on opening and return it on closing.
export function useFocusReturn(onOpenAutoFocus?: FocusHandler, onCloseAutoFocus?: FocusHandler) {
  const returnTo = useRef<HTMLElement | null>(null)
  return {
    onOpenAutoFocus: (event: Event) => {
      returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null
      onOpenAutoFocus?.(event)
    },
    onCloseAutoFocus: (event: Event) => {
      onCloseAutoFocus?.(event)
      if (event.defaultPrevented) return
      event.preventDefault()
      const target = returnTo.current
      returnTo.current = null
      if (target?.isConnected) target.focus()
    },
  }
}
