import { CheckCircle2Icon, DownloadIcon, Loader2Icon, Trash2Icon } from 'lucide-react'
import { useEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, isDesktopShell } from '../bridge'
import { i18n } from '../i18n/i18n'
import { Button } from '../kit/Button'
import type { ShowToast } from '../kit/toastSlot'
import { createModelsTab, initialModelsTab, modelRows, type ModelGroup, type ModelsTabDeps } from './modelsTab'

export interface ModelsTabProps {
  /** The settings dialog is open with this tab selected: the rows are checked each time. */
  active: boolean
  onToast: ShowToast
  api?: ModelsTabDeps['api']
  confirm?: (text: string) => boolean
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
  confirmDelete: i18n.t('settings:messages.confirmDeleteModel'),
})

const askUser = (text: string) => window.confirm(text)

export function ModelsTab({ active, onToast, api = backendApi, confirm = askUser }: ModelsTabProps) {
  const { t } = useTranslation('settings')
  const [state, setState] = useState(initialModelsTab)
  const toast = useRef(onToast)
  toast.current = onToast
  const tab = useMemo(
    () => createModelsTab({ api, confirm, toast: (...args) => toast.current(...args), texts }, setState),
    [api, confirm],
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
                  <li key={row.id} data-testid="model-row" data-model={row.id} className="flex items-center gap-3 px-4 py-3">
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
                            onClick={() => void tab.remove(row.id)}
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
                  </li>
                )
              })}
          </ul>
        </section>
      ))}
    </div>
  )
}
