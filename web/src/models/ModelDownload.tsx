import { AlertCircleIcon, CheckCircle2Icon, DownloadIcon, Loader2Icon, XIcon } from 'lucide-react'
import { useEffect, useId, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, subscribeToEvent } from '../bridge'
import type { ModelStatus } from '../bridge/types'
import { i18n } from '../i18n/i18n'
import { Button } from '../kit/Button'
import { getUserFriendlyError, isNetworkError } from '../kit/userFriendlyError'
import { Panel } from '../library/Panel'
import { pageConnectivity, type Connectivity } from './connectivity'
import { DownloadProgress } from './DownloadProgress'
import { createDownloadFlow, friendlyDownloadError, idleDownload, type DownloadFlowDeps, type DownloadState } from './downloadFlow'
import { isLocalSource } from './modelStatus'

export interface ModelDownloadProps {
  open: boolean
  modelId: string
  /** The status `check_model_status` answered: its name and size are shown. */
  modelStatus: ModelStatus | null
  /** Cancel, the close button and a press outside (not while downloading). */
  onClose(): void
  /** 1.5 s after a successful download. */
  onComplete(): void
  connectivity?: Connectivity
}

const ownTextKeys = ['errors:connectivity.downloadOffline', 'errors:connectivity.network', 'errors:connectivity.operationFailed']

function pageDeps(connectivity: Connectivity): DownloadFlowDeps {
  return {
    downloadModel: (id) => backendApi.downloadModel(id),
    listen: (handler) => subscribeToEvent('model-download-progress', (event) => handler(event.payload)),
    connectivity,
    friendlyError: (error) =>
      friendlyDownloadError(error, {
        friendly: (e) => getUserFriendlyError(e, 'download'),
        ownTexts: ownTextKeys.map((key) => i18n.t(key)),
      }),
    isNetworkError,
    texts: {
      get checking() {
        return i18n.t('app:modals.modelDownload.checkingConnection')
      },
      get preparing() {
        return i18n.t('app:modals.modelDownload.preparing')
      },
      get ready() {
        return i18n.t('app:modals.modelDownload.modelReadyMessage')
      },
      get offline() {
        return i18n.t('errors:connectivity.downloadOffline')
      },
    },
  }
}

export function ModelDownload({ open, modelId, modelStatus, onClose, onComplete, connectivity = pageConnectivity }: ModelDownloadProps) {
  const { t } = useTranslation('app')
  const titleId = useId()
  const [state, setState] = useState<DownloadState>(idleDownload)
  const completed = useRef(onComplete)
  completed.current = onComplete
  const flow = useMemo(
    () => createDownloadFlow(pageDeps(connectivity), setState, () => completed.current()),
    [connectivity],
  )
  useEffect(() => {
    if (open) flow.reset()
  }, [open, flow])
  useEffect(() => () => flow.reset(), [flow])

  const busy = state.phase === 'downloading' || state.phase === 'verifying'
  const start = () => void flow.start(modelId, isLocalSource(modelStatus))
  const header = {
    idle: { icon: <DownloadIcon className="size-5" aria-hidden="true" />, title: t('modals.modelDownload.modelRequired') },
    downloading: { icon: <Loader2Icon className="size-5 animate-spin" aria-hidden="true" />, title: t('modals.modelDownload.downloadingTitle') },
    verifying: { icon: <Loader2Icon className="size-5 animate-spin" aria-hidden="true" />, title: t('modals.modelDownload.downloadingTitle') },
    complete: { icon: <CheckCircle2Icon className="size-5 text-green-600" aria-hidden="true" />, title: t('modals.modelDownload.modelReady') },
    error: { icon: <AlertCircleIcon className="size-5 text-destructive" aria-hidden="true" />, title: t('modals.modelDownload.downloadFailed') },
  }[state.phase]

  return (
    <Panel
      open={open}
      labelledBy={titleId}
      backdrop="dim-blur"
      onBackdropPress={busy ? undefined : onClose}
      testId="model-download-dialog"
    >
      <div data-phase={state.phase} className="flex flex-col">
        <div className="flex items-start gap-3 border-b px-6 py-5">
          <span className="flex size-10 items-center justify-center rounded-xl bg-primary/10 text-primary">{header.icon}</span>
          <div className="min-w-0 flex-1">
            <h2 id={titleId} className="text-lg font-semibold">
              {header.title}
            </h2>
            <p className="truncate text-sm text-muted-foreground">{modelStatus?.display_name ?? modelId}</p>
          </div>
          {!busy && (
            <Button type="button" variant="ghost" size="icon-sm" onClick={onClose} aria-label={t('common:buttons.close')}>
              <XIcon aria-hidden="true" />
            </Button>
          )}
        </div>
        <div className="flex flex-col gap-4 px-6 py-5 text-sm">
          {state.phase === 'idle' && (
            <>
              <div className="rounded-xl border border-blue-200 bg-blue-50 p-4">
                <p className="font-medium text-blue-900">{t('modals.modelDownload.downloadRequired')}</p>
                <p className="mt-1 text-blue-800">{t('modals.modelDownload.downloadRequiredDesc')}</p>
              </div>
              <div className="flex items-center justify-between rounded-xl border p-4">
                <div>
                  <p className="font-medium">{t('modals.modelDownload.modelSize')}</p>
                  <p className="text-xs text-muted-foreground">{t('modals.modelDownload.approxSize')}</p>
                </div>
                <span data-testid="model-size" className="font-semibold">
                  {t('modals.modelDownload.sizeValue', { size: modelStatus?.size_mb ?? 0 })}
                </span>
              </div>
              <Button onClick={start}>
                <DownloadIcon aria-hidden="true" />
                {t('modals.modelDownload.downloadModel')}
              </Button>
              <p className="text-center text-xs text-muted-foreground">{t('modals.modelDownload.downloadHint')}</p>
            </>
          )}
          {busy && (
            <>
              <div className="flex flex-col items-center gap-2 text-center">
                <Loader2Icon className="size-8 animate-spin text-primary" aria-hidden="true" />
                <p data-testid="download-message" className="font-medium">
                  {state.message || t('modals.modelDownload.downloadingModel')}
                </p>
                <p className="text-xs text-muted-foreground">{t('modals.modelDownload.pleaseWait')}</p>
              </div>
              <DownloadProgress progress={state.progress} />
              <p className="text-center text-xs text-amber-700">{t('modals.modelDownload.doNotClose')}</p>
            </>
          )}
          {state.phase === 'complete' && (
            <div className="flex flex-col items-center gap-2 text-center">
              <CheckCircle2Icon className="size-10 text-green-600" aria-hidden="true" />
              <p className="font-semibold">{t('modals.modelDownload.downloadComplete')}</p>
              <p className="text-muted-foreground">{t('modals.modelDownload.startingTranscription')}</p>
              <Loader2Icon className="size-5 animate-spin text-muted-foreground" aria-hidden="true" />
            </div>
          )}
          {state.phase === 'error' && (
            <>
              <div role="alert" className="rounded-xl border border-destructive/30 bg-destructive/5 p-4">
                <p className="font-medium text-destructive">{t('modals.modelDownload.downloadFailed')}</p>
                <p data-testid="download-error" className="mt-1">
                  {state.error || t('modals.modelDownload.errorFallback')}
                </p>
              </div>
              <div className="flex justify-end gap-2">
                <Button variant="outline" onClick={onClose}>
                  {t('modals.modelDownload.cancel')}
                </Button>
                <Button onClick={start}>{t('modals.modelDownload.retry')}</Button>
              </div>
            </>
          )}
        </div>
      </div>
    </Panel>
  )
}
