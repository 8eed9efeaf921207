import { EllipsisIcon } from 'lucide-react'
import { useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'
import { cn } from '../kit/cn'
import type { MenuEntry } from './rows'

export interface RowMenuProps {
  entries: MenuEntry[]
  open: boolean
  /** The menu button: opens this menu, or closes it when it is open. */
  onToggle(): void
  onClose(): void
  onChoose(entry: Exclude<MenuEntry, 'separator'>): void
}

const red = new Set<MenuEntry>(['removeFromQueue', 'stopAndRemove', 'delete'])

// One row's menu. The page keeps which menu is open, so only one is open at a time.
export function RowMenu({ entries, open, onToggle, onClose, onChoose }: RowMenuProps) {
  const { t } = useTranslation(['app', 'common'])
  const box = useRef<HTMLDivElement>(null)
  useEffect(() => {
    if (!open) return
    const outside = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) onClose()
    }
    document.addEventListener('pointerdown', outside)
    return () => document.removeEventListener('pointerdown', outside)
  }, [open, onClose])
  return (
    <div ref={box} className="relative" onClick={(event) => event.stopPropagation()}>
      <button
        type="button"
        aria-label={t('common:labels.options')}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid="row-menu-button"
        onClick={onToggle}
        className="flex size-8 items-center justify-center rounded-lg text-muted-foreground hover:bg-muted"
      >
        <EllipsisIcon className="size-4" aria-hidden="true" />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 z-30 mt-1 w-44 rounded-xl border bg-popover py-1 shadow-lg">
          {entries.map((entry, index) =>
            entry === 'separator' ? (
              <div key={`separator-${index}`} role="separator" className="my-1 h-px bg-border" />
            ) : (
              <button
                key={entry}
                type="button"
                role="menuitem"
                onClick={() => {
                  onClose()
                  onChoose(entry)
                }}
                className={cn('block w-full px-3 py-2 text-left text-sm hover:bg-muted', red.has(entry) && 'text-destructive')}
              >
                {t(`dashboard.rowActions.${entry}`)}
              </button>
            ),
          )}
        </div>
      )}
    </div>
  )
}
