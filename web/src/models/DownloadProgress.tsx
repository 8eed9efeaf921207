// The progress row and bar of a model download, shared by the download dialog and the Models tab.
import { useTranslation } from 'react-i18next'

export function DownloadProgress({ progress }: { progress: number }) {
  const { t } = useTranslation('app')
  return (
    <div className="flex flex-col gap-2">
      <div className="flex justify-between text-xs">
        <span>{t('modals.modelDownload.progress')}</span>
        <span data-testid="download-progress">{progress}%</span>
      </div>
      <div className="h-2 overflow-hidden rounded-full bg-muted">
        <div className="h-full bg-primary transition-[width]" style={{ width: `${Math.min(100, Math.max(0, progress))}%` }} />
      </div>
    </div>
  )
}
