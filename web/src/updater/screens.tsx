// The update prompt, the download progress dialog, the background indicator and the
// close-during-download question.
import * as DialogPrimitive from '@radix-ui/react-dialog'
import { ArrowDownCircle, Clock } from 'lucide-react'
import { Button } from '../kit/Button'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../kit/Dialog'
import type { UpdatePhase, UpdateRelease } from '../frame/updateFlow'
import { formatApproxDownloadSize, releaseSize } from './flow'
import { updaterTexts } from './texts'

export interface UpdatePromptProps {
  isOpen: boolean
  release: UpdateRelease | null
  currentVersion: string
  onClose(): void
  onDownload?(): void
  onRemindLater?(): void
  onSkip?(): void
}

export function UpdatePromptModal(props: UpdatePromptProps) {
  const release = props.release
  if (!release) return null
  const mandatory = release.mandatory === true
  const notes = typeof release.release_notes === 'string' ? release.release_notes.trim() : ''
  // A mandatory release cannot be dismissed: no close, no Escape, no click beside it.
  const keep = (event: Event) => mandatory && event.preventDefault()
  return (
    <Dialog open={props.isOpen} onOpenChange={(open) => !open && !mandatory && props.onClose()}>
      <DialogContent
        showCloseButton={!mandatory}
        onEscapeKeyDown={keep}
        onPointerDownOutside={keep}
        onInteractOutside={keep}
        className="sm:max-w-md"
      >
        <div className="flex flex-col items-center gap-1 text-center">
          <ArrowDownCircle aria-hidden="true" className="size-10" />
          <DialogTitle>{updaterTexts.promptTitle}</DialogTitle>
          <p>{`${props.currentVersion} -> ${release.version}`}</p>
          <DialogDescription>{updaterTexts.promptLine(formatApproxDownloadSize(releaseSize(release)))}</DialogDescription>
        </div>
        <div>
          <p className="text-sm font-medium">{updaterTexts.releaseNotes}</p>
          <div className="max-h-60 overflow-y-auto whitespace-pre-wrap text-sm" data-testid="release-notes">
            {notes || updaterTexts.noNotes}
          </div>
        </div>
        <DialogFooter>
          {!mandatory && (
            <Button variant="outline" onClick={props.onRemindLater}>
              <Clock aria-hidden="true" />
              {updaterTexts.remindLater}
            </Button>
          )}
          <Button onClick={props.onDownload}>{updaterTexts.download}</Button>
        </DialogFooter>
        {!mandatory && (
          <Button variant="link" size="sm" onClick={props.onSkip}>
            {updaterTexts.skip}
          </Button>
        )}
      </DialogContent>
    </Dialog>
  )
}

export interface UpdateProgressProps {
  isOpen: boolean
  phase: UpdatePhase | string
  progress: number
  message: string
  error?: string | null
  onClose(): void
  onInstall?(): void
  onRetry?(): void
}

export function UpdateProgressModal(props: UpdateProgressProps) {
  return (
    <Dialog open={props.isOpen} onOpenChange={(open) => !open && props.onClose()}>
      <DialogContent>
        <DialogTitle>{updaterTexts.progressTitle}</DialogTitle>
        <DialogDescription>{props.message}</DialogDescription>
        <div
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(props.progress)}
          className="h-2 w-full overflow-hidden rounded bg-muted"
        >
          <div className="h-full bg-primary" style={{ width: `${props.progress}%` }} />
        </div>
        {props.error && <p className="text-sm text-destructive">{props.error}</p>}
        <DialogFooter>
          {props.phase === 'error' && props.onRetry && (
            <Button variant="outline" onClick={props.onRetry}>
              {updaterTexts.retry}
            </Button>
          )}
          {props.phase === 'ready' && props.onInstall && <Button onClick={props.onInstall}>{updaterTexts.installNow}</Button>}
          <DialogPrimitive.Close asChild>
            <Button variant="ghost">{updaterTexts.close}</Button>
          </DialogPrimitive.Close>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}

export function UpdateDownloadIndicator(props: { visible: boolean; progress: number; onOpen?(): void }) {
  if (!props.visible) return null
  return (
    <button type="button" className="fixed bottom-4 left-4 z-40 rounded border bg-background px-3 py-2 text-sm shadow" onClick={props.onOpen}>
      {updaterTexts.indicator(props.progress)}
    </button>
  )
}

export function DownloadCloseConfirmModal(props: { isOpen: boolean; onCancel(): void; onConfirm(): void }) {
  return (
    <Dialog open={props.isOpen} onOpenChange={(open) => !open && props.onCancel()}>
      <DialogContent showCloseButton={false}>
        <DialogTitle>{updaterTexts.closeTitle}</DialogTitle>
        <DialogDescription>{updaterTexts.closeBody}</DialogDescription>
        <DialogFooter>
          <Button variant="outline" onClick={props.onCancel}>
            {updaterTexts.keepOpen}
          </Button>
          <Button variant="destructive" onClick={props.onConfirm}>
            {updaterTexts.closeAnyway}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  )
}
