// The dialog behind both link imports: fetch the audio first, then choose how to transcribe it.
import { AlertCircleIcon, CheckCircle2Icon, ClipboardIcon, CloudIcon, Loader2Icon, PlayCircleIcon, XIcon } from 'lucide-react'
import { useEffect, useId, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, readClipboardText } from '../bridge'
import type { ModelStatus } from '../bridge/types'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import type { ComputeDevice } from '../kit/slowOnCpu'
import { Panel } from '../library/Panel'
import type { DownloadState } from '../frame/linkDownload'
import type { StartOptions } from '../queue/records'
import { SpeakerFields } from '../transcription/SpeakerFields'
import { useStartGate } from '../transcription/useStartGate'
import {
  buildUploadRequest,
  defaultChoices,
  uploadLanguages,
  uploadModels,
  type UploadChoices,
} from '../transcription/uploadRequest'
import { creepStep, isValidLink, linkForHost, readAnswer, videoSiteDomain, type FetchedFile, type LinkKind } from './linkRules'

export interface LinkModalProps extends DownloadState {
  isOpen: boolean
  onClose(): void
  /** Answers the host's result with the field names of the dialog's kind. */
  onStartDownload(link: string): Promise<unknown>
  onImport(title: string, audioPath: string, itemId: string, options: StartOptions): void
  computeDevice?: ComputeDevice
  /** The clipboard and the model check; tests pass their own. */
  host?: LinkHost
}

export interface LinkHost {
  readClipboardText(): Promise<string>
  checkModelStatus(modelId: string): Promise<ModelStatus>
}

const pageHost: LinkHost = {
  readClipboardText,
  checkModelStatus: (id) => backendApi.checkModelStatus(id),
}

interface Pending {
  title: string
  path: string
  itemId: string
  options: StartOptions
}

export function LinkModal(props: LinkModalProps & { kind: LinkKind }) {
  return props.isOpen ? <LinkBody {...props} /> : null
}

function LinkBody({
  kind,
  onClose,
  onStartDownload,
  onImport,
  isDownloading,
  downloadProgress,
  downloadMessage,
  computeDevice = 'gpu',
  host = pageHost,
}: LinkModalProps & { kind: LinkKind }) {
  const { t } = useTranslation(['transcription', 'common'])
  const k = (key: string) => t(`${kind}.${key}`)
  const titleId = useId()
  const [link, setLink] = useState('')
  const [choices, setChoices] = useState<UploadChoices>(defaultChoices)
  const [error, setError] = useState<string | null>(null)
  const [file, setFile] = useState<FetchedFile | null>(null)
  const [bar, setBar] = useState({ displayed: 0, highest: 0 })
  const choose = (change: Partial<UploadChoices>) => setChoices((current) => ({ ...current, ...change }))
  const valid = isValidLink(kind, link)

  // The bar jumps to each higher report and creeps ahead of it so a slow download still moves.
  useEffect(() => {
    if (!isDownloading) {
      setBar({ displayed: 0, highest: 0 })
      return
    }
    if (downloadProgress > bar.highest) {
      setBar({ displayed: downloadProgress, highest: downloadProgress })
      return
    }
    if (downloadProgress === 0) return
    const timer = setInterval(() => {
      setBar((current) => {
        const displayed = creepStep(current.displayed, downloadProgress)
        return displayed === current.displayed ? current : { ...current, displayed }
      })
    }, 150)
    return () => clearInterval(timer)
  }, [isDownloading, downloadProgress, bar.highest])
  const shown = Math.max(bar.displayed, downloadProgress)

  const paste = async () => {
    try {
      setLink(await host.readClipboardText())
      setError(null)
    } catch {
      setError(k('clipboardError'))
    }
  }

  const fetchAudio = async () => {
    if (!valid) {
      setError(k('invalidUrl'))
      return
    }
    setError(null)
    const outcome = readAnswer(kind, await onStartDownload(linkForHost(kind, link)))
    if ('file' in outcome) setFile(outcome.file)
    else setError(outcome.error ?? k('downloadFailed'))
  }

  const gate = useStartGate<Pending>({
    checkModelStatus: (id) => host.checkModelStatus(id),
    computeDevice,
    choicesOf: (pending) => ({ ...pending.options, model: pending.options.model ?? choices.model }),
    onPass: (pending) => onImport(pending.title, pending.path, pending.itemId, pending.options),
  })
  const checking = gate.checking

  const start = () => {
    if (file === null || isDownloading || checking) return
    setError(null)
    void gate.start({
      title: file.title ?? k('fallbackTitle'),
      path: file.path,
      itemId: file.itemId,
      options: buildUploadRequest(file.path, choices),
    })
  }

  const field = 'h-10 w-full rounded-lg border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-60'
  const accent = kind === 'youtube' ? 'text-red-500' : 'text-sky-500'
  const accentFill = kind === 'youtube' ? 'bg-red-500' : 'bg-sky-500'
  const Icon = kind === 'youtube' ? PlayCircleIcon : CloudIcon
  const linkLocked = isDownloading || file !== null

  return (
    <>
      <Panel open labelledBy={titleId} backdrop="light-blur" width="max-w-3xl" onBackdropPress={onClose} testId={`${kind}-modal`}>
        <div className="flex items-center gap-3 border-b px-6 py-4">
          <Icon className={cn('size-6', accent)} aria-hidden="true" />
          <div className="flex-1">
            <h2 id={titleId} className="text-lg font-semibold">
              {k('title')}
            </h2>
            <p className="text-xs text-muted-foreground">{k('subtitle')}</p>
          </div>
          <Button type="button" variant="ghost" size="icon-sm" disabled={isDownloading} onClick={onClose} aria-label={t('common:buttons.close')}>
            <XIcon aria-hidden="true" />
          </Button>
        </div>
        {error && (
          <div role="alert" className="mx-6 mt-4 flex gap-3 rounded-xl border border-destructive/30 bg-destructive/5 p-3 text-sm">
            <AlertCircleIcon className="size-4 shrink-0 text-destructive" aria-hidden="true" />
            <div>
              <p className="font-medium text-destructive">{k('error')}</p>
              <p>{error}</p>
            </div>
          </div>
        )}
        <div className="grid grid-cols-2 gap-6 p-6">
          <div className="flex flex-col gap-3">
            <label className="flex flex-col gap-1.5 text-sm font-medium">
              {k('urlLabel')}
              <span className="flex gap-2">
                <input
                  className={field}
                  value={link}
                  disabled={linkLocked}
                  placeholder={kind === 'youtube' ? `https://www.${videoSiteDomain}/watch?v=...` : k('urlPlaceholder')}
                  onChange={(event) => {
                    setLink(event.target.value)
                    setError(null)
                    setFile(null)
                  }}
                />
                <Button
                  type="button"
                  variant="outline"
                  size="icon"
                  disabled={linkLocked}
                  title={k('pasteTooltip')}
                  aria-label={k('pasteTooltip')}
                  onClick={() => void paste()}
                >
                  <ClipboardIcon aria-hidden="true" />
                </Button>
              </span>
            </label>
            {kind === 'cloud' ? (
              <p className="text-xs text-muted-foreground">{k('supported')}</p>
            ) : (
              link.trim() !== '' && !valid && <p className="text-xs text-destructive">{k('invalidUrl')}</p>
            )}
            {isDownloading ? (
              <div data-testid="download-progress" className="rounded-xl border p-4 text-sm">
                {downloadProgress === 0 ? (
                  <p className="flex items-center gap-2">
                    <Loader2Icon className="size-4 animate-spin" aria-hidden="true" />
                    {k('preparing')}
                  </p>
                ) : (
                  <>
                    <p className="flex justify-between gap-2">
                      <span className="truncate">{downloadMessage || (kind === 'youtube' ? k('importing') : k('processing'))}</span>
                      <span data-testid="download-percent">{Math.round(shown)}%</span>
                    </p>
                    <span className="mt-2 block h-1.5 overflow-hidden rounded-full bg-muted">
                      <span className={cn('block h-full', accentFill)} style={{ width: `${shown}%` }} />
                    </span>
                  </>
                )}
              </div>
            ) : file !== null ? (
              <div data-testid="fetched-file" className="flex items-center gap-3 rounded-xl border p-3 text-sm">
                <CheckCircle2Icon className="size-5 shrink-0 text-green-600" aria-hidden="true" />
                <div className="min-w-0 flex-1">
                  <p className="truncate font-medium">{file.title ?? k('fallbackTitle')}</p>
                  <p className="text-xs text-muted-foreground">{k('readyToTranscribe')}</p>
                </div>
                <Button
                  type="button"
                  variant="ghost"
                  size="icon-sm"
                  title={k('clearTooltip')}
                  aria-label={k('clearTooltip')}
                  onClick={() => {
                    setFile(null)
                    setLink('')
                  }}
                >
                  <XIcon aria-hidden="true" />
                </Button>
              </div>
            ) : (
              <Button type="button" className={cn(accentFill, 'text-white')} disabled={!valid} onClick={() => void fetchAudio()}>
                {k('import')}
              </Button>
            )}
          </div>

          <div className="flex flex-col gap-4">
            <label className="flex flex-col gap-1.5 text-sm font-medium">
              {k('languageStep')}
              <select className={field} disabled={isDownloading} value={choices.language} onChange={(event) => choose({ language: event.target.value })}>
                {uploadLanguages.map((code) => (
                  <option key={code} value={code}>
                    {t(`uploadModal.languageNames.${code}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1.5 text-sm font-medium">
              {k('modelStep')}
              <select
                className={field}
                disabled={isDownloading}
                value={choices.model}
                onChange={(event) => choose({ model: event.target.value as UploadChoices['model'] })}
              >
                {uploadModels.map((id) => (
                  <option key={id} value={id}>
                    {t(`uploadModal.models.${id}.name`)}
                  </option>
                ))}
              </select>
              <span className="text-xs font-normal text-muted-foreground">
                {t(`uploadModal.models.${choices.model}.description`)} ({t(`uploadModal.models.${choices.model}.speed`)})
              </span>
            </label>
            <SpeakerFields choices={choices} choose={choose} label={k('speakerStep')} fieldClass={field} disabled={isDownloading} />
            <Button type="button" className="mt-auto" disabled={file === null || isDownloading || checking} onClick={() => void start()}>
              {checking && <Loader2Icon className="animate-spin" aria-hidden="true" />}
              {checking ? t('uploadModal.checkingModel') : k('startTranscription')}
            </Button>
          </div>
        </div>
      </Panel>
      {gate.dialogs}
    </>
  )
}
