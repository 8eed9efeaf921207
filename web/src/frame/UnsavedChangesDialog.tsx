import { AlertTriangle } from 'lucide-react'
import { useEffect, useRef } from 'react'
import { useTranslation } from 'react-i18next'
import {
  AlertDialog,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '../kit/AlertDialog'
import { Button } from '../kit/Button'

export interface UnsavedChangesDialogProps {
  isOpen: boolean
  saving?: boolean
  onSave(): void
  onDiscard(): void
  onClose(): void
}

// Asked before leaving unsaved edits. It lies on the confirmation layer; Escape and a
// press beside it count as Cancel.
export function UnsavedChangesDialog({ isOpen, saving = false, onSave, onDiscard, onClose }: UnsavedChangesDialogProps) {
  const { t } = useTranslation('app')
  const content = useRef<HTMLDivElement>(null)

  useEffect(() => {
    if (!isOpen) return
    const outside = (event: PointerEvent) => {
      if (content.current && !content.current.contains(event.target as Node)) onClose()
    }
    document.addEventListener('pointerdown', outside)
    return () => document.removeEventListener('pointerdown', outside)
  }, [isOpen, onClose])

  return (
    <AlertDialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <AlertDialogContent ref={content}>
        <AlertDialogHeader>
          <AlertDialogTitle className="flex items-center gap-2">
            <AlertTriangle aria-hidden="true" data-testid="unsaved-changes-icon" className="size-5 shrink-0 text-amber-500" />
            {t('modals.unsavedChanges.title')}
          </AlertDialogTitle>
          <AlertDialogDescription>{t('modals.unsavedChanges.description')}</AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <Button variant="outline" onClick={onClose} disabled={saving}>
            {t('modals.unsavedChanges.cancel')}
          </Button>
          <Button variant="destructive" onClick={onDiscard} disabled={saving}>
            {t('modals.unsavedChanges.discard')}
          </Button>
          <Button onClick={onSave} disabled={saving}>
            {t('modals.unsavedChanges.save')}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  )
}
