// The transcript view's summary panel: slides in from the right, shows the
// summary of the open transcript, and generates it (after the summary model
// is downloaded) with the run's progress messages.
import { Loader2, RefreshCw, Sparkles, X } from 'lucide-react'
import { useEffect, useId, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, isDesktopShell, subscribeToEvent, type Unlisten } from '../bridge'
import type { ModelStatus } from '../bridge/types'
import { Button, cn } from '../kit'
import { ModelDownload } from '../models/ModelDownload'
import type { SummaryDrawerProps } from '../transcript/slots'
import {
  afterDownloadDelayMs, durationCovered, loadExistingSummary, runGeneration, summaryModelId, type SummaryHost,
} from './summaryFlow'
import { summaryTexts as texts } from './texts'

const pageHost: SummaryHost = {
  get desktop() {
    return isDesktopShell()
  },
  getSummary: (path) => backendApi.getSummary(path),
  checkModelStatus: (id) => backendApi.checkModelStatus(id),
  generateSummary: (path, id, forceCpu) => backendApi.generateSummary(path, id, forceCpu),
}

export function AISummaryDrawer(props: SummaryDrawerProps) {
  const { isOpen, onClose, transcriptPath, transcriptionId, transcriptDuration, onToast, forceCpu = false } = props
  const { t } = useTranslation('transcription')
  const titleId = useId()
  const [summary, setSummary] = useState<string | null>(null)
  const [loading, setLoading] = useState(false)
  const [generating, setGenerating] = useState(false)
  const [progressText, setProgressText] = useState('')
  const [modelOpen, setModelOpen] = useState(false)
  const [modelStatus, setModelStatus] = useState<ModelStatus | null>(null)
  const running = useRef(false)
  const retryTimer = useRef<ReturnType<typeof setTimeout>>(undefined)

  useEffect(() => {
    if (!pageHost.desktop) return
    let live = true
    let unlisten: Unlisten | undefined
    void subscribeToEvent('summary-progress', (event) => setProgressText(event.payload.message)).then((stop) => {
      if (live) unlisten = stop
      else void stop().catch(() => {})
    })
    return () => {
      live = false
      clearTimeout(retryTimer.current)
      void unlisten?.().catch(() => {})
    }
  }, [])

  useEffect(() => {
    if (!isOpen || !transcriptPath || !pageHost.desktop) return
    let live = true
    setLoading(true)
    void loadExistingSummary(pageHost, transcriptPath).then((found) => {
      if (!live) return
      if (found !== null) setSummary(found)
      setLoading(false)
    })
    return () => {
      live = false
    }
  }, [isOpen, transcriptPath])

  const generate = async () => {
    // A second press while the model is still being checked starts nothing.
    if (running.current) return
    running.current = true
    const outcome = await runGeneration(pageHost, { transcriptPath, transcriptionId, forceCpu }, () => {
      setGenerating(true)
      setProgressText(texts.starting)
    })
    running.current = false
    switch (outcome.kind) {
      case 'noTranscript':
        onToast(texts.noTranscript, 'error')
        return
      case 'needsModel':
        setModelStatus(outcome.status)
        setModelOpen(true)
        return
      case 'generated':
        setSummary(outcome.summary)
        if (outcome.summary) onToast(texts.generated, 'success')
        else onToast(texts.unparsed, 'error')
        break
      case 'failed':
        onToast(outcome.error, 'error')
        break
    }
    setGenerating(false)
    setProgressText('')
  }

  const afterDownload = () => {
    setModelOpen(false)
    onToast(texts.modelDownloaded, 'success')
    clearTimeout(retryTimer.current)
    retryTimer.current = setTimeout(() => void generate(), afterDownloadDelayMs)
  }

  let body
  if (loading) {
    body = (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 text-sm text-muted-foreground">
        <Loader2 className="size-6 animate-spin" aria-hidden="true" />
        <p>{texts.loading}</p>
      </div>
    )
  } else if (summary !== null) {
    body = (
      <div className="relative flex flex-1 flex-col gap-5 overflow-y-auto px-5 py-5">
        <section className="flex flex-col gap-2">
          <h3 className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">
            {t('transcriptView.summaryLabel')}
          </h3>
          <p data-testid="summary-paragraph" className="text-sm leading-relaxed">
            {summary || t('transcriptView.summaryParseError')}
          </p>
        </section>
        {transcriptDuration !== undefined && (
          <section className="flex flex-col gap-1">
            <h3 className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">{texts.durationCovered}</h3>
            <p data-testid="summary-duration" className="text-sm tabular-nums">
              {durationCovered(transcriptDuration)}
            </p>
          </section>
        )}
        <Button className="w-full" variant="outline" disabled={generating} onClick={() => void generate()}>
          <RefreshCw className={cn(generating && 'animate-spin')} aria-hidden="true" />
          {texts.regenerate}
        </Button>
        {generating && (
          <div
            data-testid="summary-veil"
            className="absolute inset-0 flex flex-col items-center justify-center gap-3 bg-background/85 px-6 text-center text-sm"
          >
            <Loader2 className="size-6 animate-spin text-primary" aria-hidden="true" />
            <p data-testid="summary-progress">{progressText || texts.regenerating}</p>
          </div>
        )}
      </div>
    )
  } else {
    body = (
      <div className="flex flex-1 flex-col items-center justify-center gap-3 px-6 text-center">
        <span className="flex size-12 items-center justify-center rounded-full bg-primary/10 text-primary">
          <Sparkles className="size-6" aria-hidden="true" />
        </span>
        <p className="font-medium">{texts.emptyTitle}</p>
        <p className="text-xs text-muted-foreground">{texts.poweredBy}</p>
        {generating && (
          <p data-testid="summary-progress" className="text-sm text-muted-foreground">
            {progressText}
          </p>
        )}
        <Button disabled={generating || !transcriptPath} onClick={() => void generate()}>
          {generating ? <Loader2 className="animate-spin" aria-hidden="true" /> : <Sparkles aria-hidden="true" />}
          {generating ? texts.generating : texts.generate}
        </Button>
      </div>
    )
  }

  return (
    <>
      <aside
        data-testid="ai-summary-drawer"
        data-open={isOpen}
        aria-labelledby={titleId}
        aria-hidden={!isOpen}
        inert={!isOpen}
        className={cn(
          'fixed top-0 right-0 z-40 flex h-full w-[380px] max-w-[35vw] flex-col border-l bg-background shadow-xl',
          'transition-transform duration-300 ease-in-out',
          isOpen ? 'translate-x-0' : 'translate-x-full',
        )}
      >
        <header className="flex items-center gap-2 border-b px-5 py-4">
          <Sparkles className="size-5 text-primary" aria-hidden="true" />
          <h2 id={titleId} className="flex-1 font-semibold">
            {t('transcriptView.aiSummary')}
          </h2>
          <Button variant="ghost" size="icon-sm" aria-label={texts.close} onClick={onClose}>
            <X aria-hidden="true" />
          </Button>
        </header>
        {body}
      </aside>
      <ModelDownload
        open={modelOpen}
        modelId={summaryModelId}
        modelStatus={modelStatus}
        onClose={() => setModelOpen(false)}
        onComplete={afterDownload}
      />
    </>
  )
}
