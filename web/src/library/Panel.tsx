// The panel form of the dialogs that are not kit dialogs: a full-window layer with a
// backdrop and a centred card. Each dialog decides how it closes; the panel only reports a
// press on the backdrop when the dialog asks for it.
import { useEffect, useRef, type ReactNode } from 'react'
import { cn } from '../kit/cn'
import '../kit/kit.css'

export interface PanelProps {
  open: boolean
  /** Accessible name: the id of the dialog's title. */
  labelledBy: string
  /** 100 for the dialogs that open over other dialogs. */
  layer?: 50 | 100
  backdrop?: 'dim' | 'dim-blur' | 'light-blur'
  /** Card width class, e.g. "max-w-md" (28rem). */
  width?: string
  /** Called for a pointer press on the backdrop; leave out to ignore such presses. */
  onBackdropPress?: () => void
  /** Called for Escape wherever the focus is while the panel is open; leave out to ignore it. */
  onEscape?: () => void
  testId?: string
  className?: string
  children: ReactNode
}

const backdrops = {
  dim: 'bg-black/50',
  'dim-blur': 'bg-black/50 backdrop-blur-sm',
  'light-blur': 'bg-black/40 backdrop-blur-sm',
}

export function Panel({
  open,
  labelledBy,
  layer = 50,
  backdrop = 'dim',
  width = 'max-w-md',
  onBackdropPress,
  onEscape,
  testId,
  className,
  children,
}: PanelProps) {
  const card = useRef<HTMLDivElement>(null)
  // Focus moves into the card unless a field of the dialog took it already.
  useEffect(() => {
    if (open && card.current && !card.current.contains(document.activeElement)) card.current.focus()
  }, [open])
  useEffect(() => {
    if (!open || !onEscape) return
    const escape = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return
      event.preventDefault()
      onEscape()
    }
    document.addEventListener('keydown', escape)
    return () => document.removeEventListener('keydown', escape)
  }, [open, onEscape])
  if (!open) return null
  return (
    <div
      className={cn('fixed inset-0 flex items-center justify-center p-4', layer === 100 ? 'z-[100]' : 'z-50')}
      data-testid={testId}
    >
      <div
        data-slot="panel-backdrop"
        data-state="open"
        className={cn('qv-overlay absolute inset-0', backdrops[backdrop])}
        onPointerDown={(event) => {
          if (event.target === event.currentTarget) onBackdropPress?.()
        }}
      />
      <div
        ref={card}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        data-slot="panel"
        data-state="open"
        className={cn(
          'qv-content relative w-full overflow-hidden rounded-2xl border bg-card text-card-foreground shadow-2xl outline-none',
          width,
          className,
        )}
      >
        {children}
      </div>
    </div>
  )
}
