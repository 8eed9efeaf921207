import { Loader2 } from 'lucide-react'
import { useEffect, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button, Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../kit'

export interface RenameSpeakersDialogProps {
  open: boolean
  /** Sorted distinct speakers, one row each. */
  speakers: string[]
  renaming: boolean
  /** Old name -> the text typed for it. */
  onSave(rows: Record<string, string>): void
  onClose(): void
}

const keepOpen = (event: Event) => event.preventDefault()

export function RenameSpeakersDialog({ open, speakers, renaming, onSave, onClose }: RenameSpeakersDialogProps) {
  const { t } = useTranslation(['transcription', 'common'])
  const [rows, setRows] = useState<Record<string, string>>({})

  useEffect(() => {
    if (open) setRows(Object.fromEntries(speakers.map((s) => [s, s])))
  }, [open, speakers])

  return (
    <Dialog open={open} onOpenChange={(next) => !next && !renaming && onClose()}>
      <DialogContent className="sm:max-w-md" onInteractOutside={keepOpen} onEscapeKeyDown={keepOpen} aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{t('transcriptView.renameSpeakers')}</DialogTitle>
        </DialogHeader>
        <div className="grid gap-3">
          {speakers.map((speaker) => (
            <label key={speaker} className="grid gap-1 text-sm">
              <span className="font-medium">{speaker}</span>
              <input
                value={rows[speaker] ?? speaker}
                placeholder={t('transcriptView.newNamePlaceholder')}
                onChange={(e) => setRows((r) => ({ ...r, [speaker]: e.target.value }))}
                className="h-9 rounded-md border bg-background px-3"
              />
            </label>
          ))}
        </div>
        <DialogFooter>
          <Button disabled={renaming} onClick={() => onSave(rows)}>
            {renaming && <Loader2 className="animate-spin" aria-hidden="true" />}
            {renaming ? t('common:labels.saving') : t('transcriptView.saveChanges')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
