import { AlertCircleIcon, FileAudioIcon, Loader2Icon, UploadIcon, XIcon } from 'lucide-react'
import { useId, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, errorText, pickMediaFile } from '../bridge'
import type { ModelStatus } from '../bridge/types'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import type { ComputeDevice } from '../kit/slowOnCpu'
import { Panel } from '../library/Panel'
import { SpeakerFields } from './SpeakerFields'
import {
  buildUploadRequest,
  defaultChoices,
  displayNameOf,
  fileNameOf,
  uploadLanguages,
  uploadModels,
  type UploadChoices,
  type UploadRequest,
} from './uploadRequest'
import { useStartGate } from './useStartGate'

export interface UploadModalProps {
  isOpen: boolean
  onClose(): void
  /** The display name, the file, the request and the measured duration in seconds (or none). */
  onUpload(name: string, audioPath: string, request: UploadRequest, duration?: number | null): void
  computeDevice: ComputeDevice
  /** The host's commands and the picker; tests pass their own. */
  host?: UploadHost
}

export interface UploadHost {
  pickMediaFile(): Promise<string | null>
  getMediaDuration(path: string): Promise<number | null>
  checkModelStatus(modelId: string): Promise<ModelStatus>
}

const pageHost: UploadHost = {
  pickMediaFile,
  getMediaDuration: (path) => backendApi.getMediaDuration(path),
  checkModelStatus: (id) => backendApi.checkModelStatus(id),
}

const fileTypes = [
  { label: 'MP3', kind: 'audio' },
  { label: 'WAV', kind: 'audio' },
  { label: 'M4A', kind: 'audio' },
  { label: 'FLAC', kind: 'audio' },
  { label: 'MP4', kind: 'video' },
  { label: 'MKV', kind: 'video' },
] as const

// Each opening starts from the defaults: the dialog's state lives in the body, which exists
// only while the dialog is open.
export function UploadModal(props: UploadModalProps) {
  return props.isOpen ? <UploadBody {...props} /> : null
}

interface Pending {
  name: string
  path: string
  request: UploadRequest
  duration: number | null
}

function UploadBody({ onClose, onUpload, computeDevice, host = pageHost }: UploadModalProps) {
  const { t } = useTranslation(['transcription', 'app'])
  const titleId = useId()
  const [path, setPath] = useState<string | null>(null)
  const [duration, setDuration] = useState<number | null>(null)
  const [picking, setPicking] = useState(false)
  const [pickError, setPickError] = useState<string | null>(null)
  const [choices, setChoices] = useState<UploadChoices>(defaultChoices)
  // A duration that arrives after the file was changed or removed belongs to no file.
  const picked = useRef(0)
  const choose = (change: Partial<UploadChoices>) => setChoices((current) => ({ ...current, ...change }))
  const fileName = path === null ? null : fileNameOf(path)

  const pick = async () => {
    if (picking) return
    setPickError(null)
    setPicking(true)
    let chosen: string | null
    try {
      chosen = await host.pickMediaFile()
    } catch (error) {
      setPickError(t('uploadModal.pickerFailed', { message: errorText(error) }))
      return
    } finally {
      setPicking(false)
    }
    if (!chosen) return
    const mine = ++picked.current
    setPath(chosen)
    setDuration(null)
    const measured = await host.getMediaDuration(chosen).catch(() => null)
    if (mine === picked.current) setDuration(measured)
  }

  const removeFile = () => {
    picked.current++
    setPath(null)
    setDuration(null)
  }

  const gate = useStartGate<Pending>({
    checkModelStatus: (id) => host.checkModelStatus(id),
    computeDevice,
    choicesOf: (pending) => ({ ...pending.request, model: pending.request.model ?? choices.model }),
    onPass: (pending) => onUpload(pending.name, pending.path, pending.request, pending.duration),
  })
  const checking = gate.checking

  const start = () => {
    if (path === null || fileName === null || picking || checking) return
    void gate.start({ name: displayNameOf(fileName), path, request: buildUploadRequest(path, choices), duration })
  }

  const field = 'h-10 w-full rounded-lg border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring'

  return (
    <>
      <Panel open labelledBy={titleId} backdrop="light-blur" width="max-w-2xl" onBackdropPress={onClose} testId="upload-modal">
        <div className="flex items-center gap-3 border-b px-6 py-4">
          <h2 id={titleId} className="flex-1 text-lg font-semibold">
            {t('uploadModal.title')}
          </h2>
          <Button type="button" variant="ghost" size="icon-sm" onClick={onClose} aria-label={t('common:buttons.close')}>
            <XIcon aria-hidden="true" />
          </Button>
        </div>
        {pickError && (
          <div role="alert" className="mx-6 mt-4 flex gap-3 rounded-xl border border-destructive/30 bg-destructive/5 p-3 text-sm">
            <AlertCircleIcon className="size-4 shrink-0 text-destructive" aria-hidden="true" />
            <div>
              <p className="font-medium text-destructive">{t('uploadModal.error')}</p>
              <p>{pickError}</p>
            </div>
          </div>
        )}
        <div className="grid grid-cols-2 gap-6 p-6">
          <div className="flex flex-col gap-4">
            <div
              role="button"
              tabIndex={0}
              data-testid="file-zone"
              aria-disabled={picking}
              onClick={() => void pick()}
              onKeyDown={(event) => {
                if (event.key === 'Enter' || event.key === ' ') {
                  event.preventDefault()
                  void pick()
                }
              }}
              onDragOver={(event) => event.preventDefault()}
              onDrop={(event) => event.preventDefault()}
              className="relative flex min-h-44 cursor-pointer flex-col items-center justify-center gap-2 rounded-2xl border-2 border-dashed p-6 text-center hover:bg-muted/40"
            >
              {fileName === null ? (
                <>
                  <UploadIcon className="size-8 text-primary" aria-hidden="true" />
                  <p className="text-sm font-medium">{t('uploadModal.chooseFile')}</p>
                  <p className="text-xs text-muted-foreground">{t('uploadModal.supportsAudioVideo')}</p>
                </>
              ) : (
                <>
                  <FileAudioIcon className="size-8 text-primary" aria-hidden="true" />
                  <p data-testid="chosen-file" className="max-w-full truncate text-sm font-medium" title={fileName}>
                    {fileName}
                  </p>
                  <p className="text-xs text-muted-foreground">{t('uploadModal.clickToChange')}</p>
                  <button
                    type="button"
                    title={t('uploadModal.removeFile')}
                    aria-label={t('uploadModal.removeFile')}
                    onClick={(event) => {
                      event.stopPropagation()
                      removeFile()
                    }}
                    className="absolute top-2 right-2 rounded-md p-1 text-muted-foreground hover:bg-muted"
                  >
                    <XIcon className="size-4" aria-hidden="true" />
                  </button>
                </>
              )}
            </div>
            <Button type="button" variant="outline" disabled={picking} onClick={() => void pick()}>
              {picking ? t('uploadModal.opening') : t('uploadModal.browseFiles')}
            </Button>
            <div>
              <p className="mb-2 text-xs font-medium text-muted-foreground">{t('uploadModal.supportedFileTypes')}</p>
              <div className="flex flex-wrap gap-2">
                {fileTypes.map((type) => (
                  <span
                    key={type.label}
                    title={t(`uploadModal.fileKind.${type.kind}`)}
                    className="inline-flex items-center gap-1.5 rounded-md border px-2 py-0.5 text-xs"
                  >
                    <span
                      aria-hidden="true"
                      className={cn('size-1.5 rounded-full', type.kind === 'audio' ? 'bg-blue-500' : 'bg-purple-500')}
                    />
                    {type.label}
                  </span>
                ))}
              </div>
            </div>
          </div>

          <div className="flex flex-col gap-4">
            <label className="flex flex-col gap-1.5 text-sm font-medium">
              {t('uploadModal.language')}
              <select className={field} value={choices.language} onChange={(event) => choose({ language: event.target.value })}>
                {uploadLanguages.map((code) => (
                  <option key={code} value={code}>
                    {t(`uploadModal.languageNames.${code}`)}
                  </option>
                ))}
              </select>
            </label>
            <label className="flex flex-col gap-1.5 text-sm font-medium">
              {t('uploadModal.chooseModel')}
              <select
                className={field}
                value={choices.model}
                onChange={(event) => choose({ model: event.target.value as UploadChoices['model'] })}
              >
                {uploadModels.map((id) => (
                  <option key={id} value={id}>
                    {t(`uploadModal.models.${id}.name`)}
                  </option>
                ))}
              </select>
              <span data-testid="model-description" className="text-xs font-normal text-muted-foreground">
                {t(`uploadModal.models.${choices.model}.description`)} ({t(`uploadModal.models.${choices.model}.speed`)})
              </span>
            </label>
            <SpeakerFields choices={choices} choose={choose} label={t('uploadModal.speakerIdentification')} fieldClass={field} />
            <div className="mt-auto flex flex-col gap-2">
              <Button type="button" disabled={path === null || picking || checking} onClick={() => void start()}>
                {checking && <Loader2Icon className="animate-spin" aria-hidden="true" />}
                {checking ? t('uploadModal.checkingModel') : t('uploadModal.startTranscription')}
              </Button>
              {path === null && <p className="text-center text-xs text-muted-foreground">{t('uploadModal.selectFileHint')}</p>}
            </div>
          </div>
        </div>
      </Panel>
      {gate.dialogs}
    </>
  )
}
