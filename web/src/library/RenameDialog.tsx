import { PencilIcon, XIcon } from 'lucide-react'
import { useEffect, useId, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '../kit/Button'
import { renamedTo } from './names'
import { Panel } from './Panel'

export interface RenameDialogProps {
  open: boolean
  currentName: string
  /** The title text; "Rename Transcription" when not given. */
  title?: string
  onClose(): void
  /** Gets only a trimmed name that is not empty and differs from the current one. */
  onRename(newName: string): void
}

// Opens over other dialogs (layer 100); a press on the dimmed area closes it.
export function RenameDialog({ open, currentName, title, onClose, onRename }: RenameDialogProps) {
  const { t } = useTranslation(['app', 'common'])
  const titleId = useId()
  const [text, setText] = useState(currentName)
  useEffect(() => {
    if (open) setText(currentName)
  }, [open, currentName])
  const answer = renamedTo(text, currentName)
  const submit = () => {
    onClose()
    if (answer !== null) onRename(answer)
  }
  return (
    <Panel open={open} labelledBy={titleId} layer={100} backdrop="dim" onBackdropPress={onClose} testId="rename-dialog">
      <form
        className="flex flex-col gap-5 p-6"
        onSubmit={(event) => {
          event.preventDefault()
          submit()
        }}
      >
        <div className="flex items-center gap-3">
          <span className="flex size-9 items-center justify-center rounded-lg bg-primary/10 text-primary">
            <PencilIcon className="size-4" aria-hidden="true" />
          </span>
          <h2 id={titleId} className="flex-1 text-lg font-semibold">
            {title ?? t('files.renameModal.title')}
          </h2>
          <Button type="button" variant="ghost" size="icon-sm" onClick={onClose} aria-label={t('common:buttons.close')}>
            <XIcon aria-hidden="true" />
          </Button>
        </div>
        <label className="flex flex-col gap-2 text-sm font-medium">
          {t('files.renameModal.label')}
          <input
            autoFocus
            value={text}
            placeholder={t('files.renameModal.placeholder')}
            onChange={(event) => setText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Escape') {
                event.preventDefault()
                onClose()
              } else if (event.key === 'Enter') {
                event.preventDefault()
                submit()
              }
            }}
            className="h-10 rounded-lg border bg-background px-3 text-sm font-normal outline-none focus-visible:ring-2 focus-visible:ring-ring"
          />
        </label>
        <div className="flex justify-end gap-2">
          <Button type="button" variant="outline" onClick={onClose}>
            {t('files.renameModal.cancel')}
          </Button>
          <Button type="submit" disabled={answer === null}>
            {t('files.renameModal.rename')}
          </Button>
        </div>
      </form>
    </Panel>
  )
}
