// The version button of the transcript view and the subtitle editor: the original and
// each translation, the one on screen checked. A press outside closes the menu.
import { Check } from 'lucide-react'
import { useEffect, useState, type ReactNode } from 'react'
import type { TranslationEntry } from '../bridge/types'
import { Button, type ButtonSize } from '../kit/Button'
import { cn } from '../kit/cn'
import { originalVersion } from './versions'

export interface VersionMenuProps {
  translations: readonly TranslationEntry[]
  /** "original" or a language code. */
  current: string
  originalLabel: string
  disabled?: boolean
  size?: ButtonSize
  className?: string
  onChoose(code: string): void
  /** What the button shows. */
  children: ReactNode
}

export function VersionMenu({ translations, current, originalLabel, disabled, size, className, onChoose, children }: VersionMenuProps) {
  const [open, setOpen] = useState(false)
  useEffect(() => {
    if (!open) return
    const close = (event: MouseEvent) => {
      if (!(event.target as Element | null)?.closest?.('[data-version-menu]')) setOpen(false)
    }
    document.addEventListener('mousedown', close)
    return () => document.removeEventListener('mousedown', close)
  }, [open])
  const items = [
    { code: originalVersion, name: originalLabel },
    ...translations.map((entry) => ({ code: entry.languageCode, name: entry.languageName || entry.languageCode })),
  ]
  return (
    <div className={cn('relative', className)} data-version-menu>
      <Button
        variant="outline"
        size={size}
        data-testid="version-button"
        disabled={disabled}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((on) => !on)}
      >
        {children}
      </Button>
      {open && (
        <div role="menu" className="absolute right-0 z-40 mt-1 min-w-44 rounded-md border bg-popover p-1 shadow-md">
          {items.map((item) => (
            <button
              key={item.code}
              type="button"
              role="menuitemradio"
              aria-checked={item.code === current}
              onClick={() => {
                setOpen(false)
                onChoose(item.code)
              }}
              className="flex w-full items-center gap-2 rounded px-2 py-1.5 text-left text-sm hover:bg-muted"
            >
              <Check className={cn('size-4', item.code !== current && 'invisible')} aria-hidden="true" />
              {item.name}
            </button>
          ))}
        </div>
      )}
    </div>
  )
}
