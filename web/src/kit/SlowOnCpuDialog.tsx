import { useRef } from 'react'
import { useTranslation } from 'react-i18next'
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from './AlertDialog'
import { Button } from './Button'
import type { SlowOnCpuKind } from './slowOnCpu'

export interface SlowOnCpuDialogProps {
  /** The warning to show; null keeps the dialog closed. */
  kind: SlowOnCpuKind | null
  onContinue: () => void
  /** Cancel, and Escape. */
  onCancel: () => void
}

export function SlowOnCpuDialog({ kind, onContinue, onCancel }: SlowOnCpuDialogProps) {
  const { t } = useTranslation(['app', 'common'])
  // Keeps the texts in place while the dialog animates out after the kind was cleared.
  const shown = useRef<SlowOnCpuKind>('precision')
  if (kind) shown.current = kind
  return (
    <AlertDialog open={kind !== null} onOpenChange={(open) => !open && onCancel()}>
      <AlertDialogContent>
        <AlertDialogHeader>
          <AlertDialogTitle>{t(`subtitles.slowOnCpu.titles.${shown.current}`)}</AlertDialogTitle>
          <AlertDialogDescription className="whitespace-pre-line">
            {t(`subtitles.slowOnCpu.descriptions.${shown.current}`)}
          </AlertDialogDescription>
        </AlertDialogHeader>
        <AlertDialogFooter>
          <AlertDialogCancel variant="outline">{t('common:buttons.cancel')}</AlertDialogCancel>
          <Button variant="default" onClick={onContinue}>
            {t('common:buttons.continue')}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  )
}
