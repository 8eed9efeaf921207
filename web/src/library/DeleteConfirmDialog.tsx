import { Trash2Icon } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { Button } from '../kit/Button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../kit/Dialog'

export interface DeleteConfirmDialogProps {
  open: boolean
  kind: 'transcription' | 'subtitle'
  onClose(): void
  onConfirm(): void
}

// Confirms a deletion; Escape and a press outside close it like Cancel.
export function DeleteConfirmDialog({ open, kind, onClose, onConfirm }: DeleteConfirmDialogProps) {
  const { t } = useTranslation(['app', 'common'])
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent showCloseButton={false} className="sm:max-w-[420px]">
        <DialogHeader className="items-center text-center sm:text-center">
          <span className="mb-2 flex size-14 items-center justify-center rounded-full bg-destructive/10 text-destructive">
            <Trash2Icon className="size-7" aria-hidden="true" />
          </span>
          <DialogTitle>
            {t(kind === 'subtitle' ? 'files.deleteConfirm.titleSubtitle' : 'files.deleteConfirm.titleTranscription')}
          </DialogTitle>
          <DialogDescription>{t('files.deleteConfirm.description')}</DialogDescription>
        </DialogHeader>
        <DialogFooter className="sm:justify-stretch">
          <Button variant="outline" className="flex-1" onClick={onClose}>
            {t('common:buttons.cancel')}
          </Button>
          <Button
            variant="destructive"
            className="flex-1"
            onClick={() => {
              onConfirm()
              onClose()
            }}
          >
            {t('common:buttons.delete')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
