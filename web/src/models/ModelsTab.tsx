import { CheckCircle2Icon, DownloadIcon, Loader2Icon, Trash2Icon } from 'lucide-react'
import { useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, isDesktopShell, subscribeToEvent } from '../bridge'
import { i18n } from '../i18n/i18n'
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '../kit/AlertDialog'
import { Button } from '../kit/Button'
import type { ShowToast } from '../kit/toastSlot'
import { isDownloadNetworkFailure, pageConnectivity, type Connectivity } from './connectivity'
import { DownloadProgress } from './DownloadProgress'
import { createModelsTab, initialModelsTab, modelRows, type ModelGroup, type ModelsTabDeps } from './modelsTab'

export interface ModelsTabProps {
  /** The settings dialog is open with this tab selected: the rows are checked each time. */
  active: boolean
  onToast: ShowToast
  api?: ModelsTabDeps['api']
  connectivity?: Connectivity
}

const sections: { group: ModelGroup; title: string }[] = [
  { group: 'transcription', title: 'models.transcriptionModels' },
  { group: 'diarization', title: 'models.diarizationModels' },
  { group: 'summary', title: 'models.summaryModels' },
]

const texts = () => ({
  downloaded: i18n.t('settings:messages.modelDownloaded'),
  downloadFailed: i18n.t('settings:messages.modelDownloadFailed'),
  deleted: i18n.t('settings:messages.modelDeleted'),
  deleteFailed: i18n.t('settings:messages.modelDeleteFailed'),
})

export function ModelsTab({ active, onToast, api = backendApi, connectivity = pageConnectivity }: ModelsTabProps) {
  const { t } = useTranslation('settings')
  const { t: tc } = useTranslation('common')
  const [state, setState] = useState(initialModelsTab)
  const [confirming, setConfirming] = useState<string | null>(null)
  const toast = useRef(onToast)
  toast.current = onToast
  const tab = useMemo(
    () =>
      createModelsTab(
        {
          api,
          toast: (...args) => toast.current(...args),
          listen: (handler) => subscribeToEvent('model-download-progress', (event) => handler(event.payload)),
          failed: (text) => {
            if (isDownloadNetworkFailure(text)) connectivity.clearCache()
          },
          texts,
        },
        setState,
      ),
    [api, connectivity],
  )
  useEffect(() => {
    // A plain browser has no models to ask about.
    if (!active || !isDesktopShell()) return
    let shown = true
    void tab.refresh(() => shown)
    return () => {
      shown = false
    }
  }, [active, tab])

  return (
    <div data-testid="models-tab" className="flex flex-col gap-5">
      <p className="text-sm text-muted-foreground">{t('models.intro')}</p>
      {sections.map((section) => (
        <section key={section.group} className="rounded-xl border">
          <h3 className="border-b px-4 py-3 text-sm font-semibold">{t(section.title)}</h3>
          <ul className="divide-y">
            {modelRows
              .filter((row) => row.group === section.group)
              .map((row) => {
                const downloaded = state.downloaded[row.id]
                const downloading = state.downloading === row.id
                return (
                  <li key={row.id} data-testid="model-row" data-model={row.id} className="flex flex-col gap-3 px-4 py-3">
                    <div className="flex items-center gap-3">
                      <div className="min-w-0 flex-1">
                        <p className="text-sm font-medium">{t(`models.names.${row.id}`)}</p>
                        {row.sized && <p className="text-xs text-muted-foreground">{t(`models.sizes.${row.id}`)}</p>}
                      </div>
                      {downloaded ? (
                        <>
                          <span className="inline-flex items-center gap-1 rounded-full bg-green-100 px-2.5 py-0.5 text-xs font-medium text-green-700">
                            <CheckCircle2Icon className="size-3.5" aria-hidden="true" />
                            {t('models.downloaded')}
                          </span>
                          {row.group !== 'diarization' && (
                            <Button
                              variant="ghost"
                              size="icon-sm"
                              title={t('models.deleteModel')}
                              aria-label={t('models.deleteModel')}
                              onClick={() => setConfirming(row.id)}
                            >
                              <Trash2Icon aria-hidden="true" />
                            </Button>
                          )}
                        </>
                      ) : (
                        <Button size="sm" variant="outline" disabled={downloading} onClick={() => void tab.download(row.id)}>
                          {downloading ? <Loader2Icon className="animate-spin" aria-hidden="true" /> : <DownloadIcon aria-hidden="true" />}
                          {downloading ? t('models.downloading') : t('models.download')}
                        </Button>
                      )}
                    </div>
                    {downloading && state.progress && (
                      <div data-testid="model-row-progress" className="flex flex-col gap-1">
                        {state.progress.message && (
                          <p data-testid="download-message" className="truncate text-xs text-muted-foreground">
                            {state.progress.message}
                          </p>
                        )}
                        <DownloadProgress progress={state.progress.percent} />
                      </div>
                    )}
                  </li>
                )
              })}
          </ul>
        </section>
      ))}
      <AlertDialog open={confirming !== null} onOpenChange={(open) => !open && setConfirming(null)}>
        <AlertDialogContent className="sm:max-w-[420px]">
          <AlertDialogHeader>
            <AlertDialogTitle>{t('models.deleteModel')}</AlertDialogTitle>
            <AlertDialogDescription>{t('messages.confirmDeleteModel')}</AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel>{tc('buttons.cancel')}</AlertDialogCancel>
            <AlertDialogAction
              variant="destructive"
              onClick={() => {
                const id = confirming
                setConfirming(null)
                if (id) void tab.remove(id)
              }}
            >
              {tc('buttons.delete')}
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  )
}
