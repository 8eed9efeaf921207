import { useEffect, useId, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button, Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from '../kit'
import type { EditTarget } from './staging'

export interface SegmentEditDialogProps {
  /** The group being edited; null keeps the dialog closed. */
  target: EditTarget | null
  /** Sorted distinct speakers; empty when the transcript shows none. */
  speakers: string[]
  onDone(text: string, speaker: string): void
  onClose(): void
}

// Only its own buttons close it: a stray press outside must not lose a typed correction.
const keepOpen = (event: Event) => event.preventDefault()

export function SegmentEditDialog({ target, speakers, onDone, onClose }: SegmentEditDialogProps) {
  const { t } = useTranslation('transcription')
  const [text, setText] = useState('')
  const [speaker, setSpeaker] = useState('')
  const speakerId = useId()
  const textId = useId()

  useEffect(() => {
    if (!target) return
    setText(target.text)
    setSpeaker(target.speaker)
  }, [target])

  return (
    <Dialog open={target !== null} onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="sm:max-w-md" onInteractOutside={keepOpen} onEscapeKeyDown={keepOpen} aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle>{t('transcriptView.editTitle', { timeRange: target?.timeRange ?? '' })}</DialogTitle>
        </DialogHeader>
        {speakers.length > 0 && (
          <div className="grid gap-2">
            <label htmlFor={speakerId} className="text-sm font-medium">
              {t('transcriptView.speaker')}
            </label>
            <select
              id={speakerId}
              value={speaker}
              onChange={(e) => setSpeaker(e.target.value)}
              className="h-9 rounded-md border bg-background px-3 text-sm"
            >
              {/* A group's speaker outside the list (a fresh rename) stays choosable. */}
              {(speakers.includes(speaker) || !speaker ? speakers : [speaker, ...speakers]).map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </div>
        )}
        <div className="grid gap-2">
          <label htmlFor={textId} className="text-sm font-medium">
            {t('transcriptView.text')}
          </label>
          <textarea
            id={textId}
            rows={4}
            value={text}
            placeholder={t('transcriptView.textPlaceholder')}
            onChange={(e) => setText(e.target.value)}
            className="resize-y rounded-md border bg-background px-3 py-2 text-sm"
          />
        </div>
        <DialogFooter>
          <Button onClick={() => onDone(text, speakers.length > 0 ? speaker : (target?.speaker ?? ''))}>
            {t('transcriptView.done')}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
