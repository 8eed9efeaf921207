// The update prompt, the download progress dialog, the background indicator and the
// close-during-download question.
import { AlertTriangle, ArrowDownCircle, CheckCircle2, Clock, Download, Loader2, Store, XCircle } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogTitle,
} from '../kit/AlertDialog'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../kit/Dialog'
import type { UpdatePhase, UpdateRelease } from '../frame/updateFlow'
import { formatApproxDownloadSize, releaseSize } from './flow'
import { percentOf, progressView, type ProgressButton } from './progressView'
import { updaterTexts } from './texts'

export interface UpdatePromptProps {
  isOpen: boolean
  release: UpdateRelease | null
  currentVersion: string
  onClose(): void
  onDownload(): void
  onRemindLater(): void
  onSkip(): void
}

// Escape, a press beside the dialog and its close button are all "close"; a dialog
// that may not close ignores them.
const holdOpen = (held: boolean) => (event: Event) => {
  if (held) event.preventDefault()
}

export function UpdatePromptModal(props: UpdatePromptProps) {
  const { t } = useTranslation('app')
  const release = props.release
  if (!release) return null
  const mandatory = release.mandatory === true
  const notes = typeof release.release_notes === 'string' ? release.release_notes.trim() : ''
  const keep = holdOpen(mandatory)
  return (
    <Dialog open={props.isOpen} onOpenChange={(open) => !open && !mandatory && props.onClose()}>
      <DialogContent
        showCloseButton={!mandatory}
        onEscapeKeyDown={keep}
        onPointerDownOutside={keep}
        onInteractOutside={keep}
        className="overflow-hidden p-0 sm:max-w-md"
      >
        <div className="flex flex-col items-center gap-1 bg-primary px-6 pt-6 pb-5 text-center text-primary-foreground">
          <ArrowDownCircle aria-hidden="true" className="size-10" />
          <DialogTitle className="text-lg font-semibold">{t('modals.updatePrompt.title')}</DialogTitle>
          <p className="text-sm opacity-90">
            {t('modals.updatePrompt.versionLine', { current: props.currentVersion, latest: release.version })}
          </p>
          <DialogDescription className="text-sm opacity-90">
            {t('modals.updatePrompt.description', { approxSize: formatApproxDownloadSize(releaseSize(release)) })}
          </DialogDescription>
        </div>
        <div className="space-y-4 px-6 pb-6">
          <div>
            <p className="mb-1 text-sm font-medium">{t('modals.updatePrompt.releaseNotes')}</p>
            {/* Notes are text, never markup: React escapes them. */}
            <div className="max-h-60 overflow-y-auto whitespace-pre-wrap rounded border p-2 text-sm" data-testid="release-notes">
              {notes || t('modals.updatePrompt.noReleaseNotes')}
            </div>
          </div>
          <DialogFooter>
            {!mandatory && (
              <Button variant="outline" onClick={props.onRemindLater}>
                <Clock aria-hidden="true" />
                {t('modals.updatePrompt.remindLater')}
              </Button>
            )}
            <Button onClick={props.onDownload}>{t('modals.updatePrompt.downloadInstaller')}</Button>
          </DialogFooter>
          {!mandatory && (
            <div className="text-center">
              <Button variant="link" size="sm" onClick={props.onSkip}>
                {t('modals.updatePrompt.skipVersion')}
              </Button>
            </div>
          )}
        </div>
      </DialogContent>
    </Dialog>
  )
}

export interface UpdateProgressProps {
  isOpen: boolean
  phase: UpdatePhase
  progress: number
  message: string
  error: string | null
  version: string
  mandatory: boolean
  storeManaged: boolean
  onClose(): void
  onLaunch(): void
  onRetry(): void
  onContinueInBackground(): void
  onOpenStore(): void
}

function StoreProgressContent(props: UpdateProgressProps) {
  const { store, buttons } = updaterTexts
  return (
    <>
      <DialogTitle className="text-lg font-semibold">{store.title}</DialogTitle>
      <DialogDescription>{store.text}</DialogDescription>
      <p className="text-sm" data-testid="update-status">
        {props.message || store.line}
      </p>
      <DialogFooter>
        <Button variant="outline" onClick={props.onClose}>
          {buttons.close}
        </Button>
        <Button onClick={props.onOpenStore}>
          <Store aria-hidden="true" />
          {buttons.openStore}
        </Button>
      </DialogFooter>
    </>
  )
}

export function UpdateProgressModal(props: UpdateProgressProps) {
  const view = progressView(props.phase, props.mandatory, props.message, props.error)
  const closable = props.storeManaged || view.closable
  const keep = holdOpen(!closable)
  const percent = percentOf(props.progress)
  const actions: Record<ProgressButton, () => void> = {
    retry: props.onRetry,
    later: props.onClose,
    launch: props.onLaunch,
    background: props.onContinueInBackground,
    updating: () => {},
    close: props.onClose,
  }
  const statusIcon =
    view.status.kind === 'ready' ? (
      <CheckCircle2 aria-hidden="true" className="size-4 shrink-0" />
    ) : view.status.kind === 'error' ? (
      <XCircle aria-hidden="true" className="size-4 shrink-0" />
    ) : (
      <Loader2 aria-hidden="true" className="size-4 shrink-0 animate-spin" />
    )
  return (
    <Dialog open={props.isOpen} onOpenChange={(open) => !open && closable && props.onClose()}>
      <DialogContent
        showCloseButton={closable}
        onEscapeKeyDown={keep}
        onPointerDownOutside={keep}
        onInteractOutside={keep}
        data-testid="update-progress"
      >
        {props.storeManaged ? (
          <StoreProgressContent {...props} />
        ) : (
          <>
            <div className="space-y-1">
              <DialogTitle className="text-lg font-semibold">{updaterTexts.progressTitle(props.version)}</DialogTitle>
              <DialogDescription>{view.subtitle}</DialogDescription>
            </div>
            <div
              data-testid="update-status"
              data-kind={view.status.kind}
              className={cn(
                'flex items-center gap-2 rounded-md text-sm',
                view.status.kind === 'ready' && 'border border-success/30 bg-success/10 p-3 text-success',
                view.status.kind === 'error' && 'border border-destructive/30 bg-destructive/10 p-3 text-destructive',
              )}
            >
              {statusIcon}
              <span>{view.status.text}</span>
            </div>
            <div className="space-y-1">
              <div className="flex justify-between text-sm">
                <span>{updaterTexts.progressLabel}</span>
                <span data-testid="update-percent">{`${percent}%`}</span>
              </div>
              <div
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={percent}
                className="h-2 w-full overflow-hidden rounded bg-muted"
              >
                <div className="h-full bg-primary transition-[width] duration-200 ease-out" style={{ width: `${percent}%` }} />
              </div>
            </div>
            <DialogFooter>
              {view.buttons.map((button) => (
                <Button
                  key={button.id}
                  variant={button.id === 'later' || button.id === 'background' ? 'outline' : 'default'}
                  disabled={button.disabled}
                  onClick={actions[button.id]}
                >
                  {button.label}
                </Button>
              ))}
            </DialogFooter>
          </>
        )}
      </DialogContent>
    </Dialog>
  )
}

export function UpdateDownloadIndicator(props: { visible: boolean; version: string; progress: number; onExpand(): void }) {
  if (!props.visible) return null
  const percent = percentOf(props.progress)
  return (
    <button
      type="button"
      title={updaterTexts.indicatorTitle}
      data-testid="update-indicator"
      className="fixed right-4 bottom-4 z-40 flex w-64 flex-col gap-1 rounded-lg border bg-background px-3 py-2 text-left text-sm shadow-lg"
      onClick={props.onExpand}
    >
      <span className="flex items-center gap-2">
        <Download aria-hidden="true" className="size-4" />
        <span aria-hidden="true" className="size-2 animate-pulse rounded-full bg-primary" />
        <span className="flex-1 truncate">{updaterTexts.indicator(props.version)}</span>
        <span>{`${percent}%`}</span>
      </span>
      <span className="h-1 w-full overflow-hidden rounded bg-muted">
        <span className="block h-full bg-primary transition-[width] duration-200" style={{ width: `${percent}%` }} />
      </span>
    </button>
  )
}

export function DownloadCloseConfirmModal(props: { isOpen: boolean; onCancel(): void; onConfirm(): void }) {
  const { t } = useTranslation('app')
  return (
    <AlertDialog open={props.isOpen} onOpenChange={(open) => !open && props.onCancel()}>
      <AlertDialogContent onOverlayPress={props.onCancel}>
        <div className="flex items-start gap-3">
          <AlertTriangle aria-hidden="true" className="mt-0.5 size-5 shrink-0 text-destructive" />
          <div className="space-y-2">
            <AlertDialogTitle>{t('modals.downloadClose.title')}</AlertDialogTitle>
            <AlertDialogDescription>{t('modals.downloadClose.description')}</AlertDialogDescription>
          </div>
        </div>
        <AlertDialogFooter>
          <AlertDialogCancel>{t('modals.downloadClose.keepDownloading')}</AlertDialogCancel>
          {/* The app ends; the question is not closed first. */}
          <AlertDialogAction
            variant="destructive"
            onClick={(event) => {
              event.preventDefault()
              props.onConfirm()
            }}
          >
            {t('modals.downloadClose.closeAnyway')}
          </AlertDialogAction>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  )
}
