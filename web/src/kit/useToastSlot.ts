import { useCallback, useEffect, useRef, useState } from 'react'
import { createToastSlot, type ShowToast, type Toast } from './toastSlot'

// The frame's toast state: `toast` for AppToast, `showToast` for the screens (`onToast`).
export function useToastSlot(): { toast: Toast | null; showToast: ShowToast } {
  const [toast, setToast] = useState<Toast | null>(null)
  const slot = useRef<ReturnType<typeof createToastSlot> | null>(null)
  if (!slot.current) slot.current = createToastSlot(setToast)
  useEffect(() => () => slot.current?.dispose(), [])
  const showToast = useCallback<ShowToast>((message, type, options) => slot.current?.show(message, type, options), [])
  return { toast, showToast }
}
