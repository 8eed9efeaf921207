import { CaptionsIcon, ClockIcon, FileVideoIcon, Loader2Icon, UploadIcon, XIcon } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, pickVideoFile } from '../bridge'
import type { ModelStatus } from '../bridge/types'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import type { ComputeDevice } from '../kit/slowOnCpu'
import type { ShowToast } from '../kit/toastSlot'
import { EmptyRows, NameCell, OpenableRow, PageHeader, RowsTable, SearchField } from '../library/PagePieces'
import type { RowActionsApi } from '../library/rowActions'
import { RowMenu } from '../library/RowMenu'
import { recentRows, rowMenuEntries } from '../library/rows'
import { useRowActions } from '../library/useRowActions'
import type { SubtitleRequestOptions, SubtitleRow } from '../queue/records'
import { pageSupport, type PageSupport } from '../support-dialog'
import { fileNameOf } from '../transcription/uploadRequest'
import { useStartGate } from '../transcription/useStartGate'
import {
  buildSubtitleRequest,
  defaultGeneratorChoices,
  maxDurationRange,
  maxWordsRange,
  modelNameKey,
  subtitleBadge,
  subtitleLanguages,
  subtitleModels,
  videoDisplayName,
  videoTypeKey,
  type GeneratorChoices,
} from './generator'

export interface SubtitleGeneratorProps {
  computeDevice: ComputeDevice
  subtitleProjects: SubtitleRow[]
  /** Queues the job; the frame creates its row. */
  onGenerate(name: string, videoPath: string, options: SubtitleRequestOptions): void
  onProjectClick(row: SubtitleRow): void
  onStopAndRemove(id: string): void
  onRemoveFromQueue(id: string): void
  /** The project left the library; drop its row. */
  onDeleteProject(row: SubtitleRow): void
  /** The host took the new name; change the row. */
  onUpdateSubtitleName(id: string, name: string): void
  onViewAll(): void
  onToast: ShowToast
  /** The picker and the model check; tests pass their own. */
  host?: GeneratorHost
  api?: RowActionsApi
  support?: PageSupport
}

export interface GeneratorHost {
  pickVideoFile(): Promise<string | null>
  checkModelStatus(modelId: string): Promise<ModelStatus>
}

const pageHost: GeneratorHost = { pickVideoFile, checkModelStatus: (id) => backendApi.checkModelStatus(id) }

const formatChips = ['MP4', 'MKV', 'AVI']
const clearDelayMs = 500

interface Pending {
  name: string
  path: string
  options: SubtitleRequestOptions
}

const badgeDots = {
  completed: 'bg-green-500',
  queued: 'bg-amber-500',
  failed: 'bg-red-500',
  running: 'animate-pulse bg-blue-500',
}

function SubtitleStatusBadge({ row }: { row: SubtitleRow }) {
  const { t } = useTranslation('app')
  const badge = subtitleBadge(row)
  let text: string
  let dot: keyof typeof badgeDots = 'running'
  switch (badge.kind) {
    case 'completed':
    case 'failed':
      text = t(`subtitles.generator.${badge.kind}`)
      dot = badge.kind
      break
    case 'queued':
      text = t('subtitles.generator.inQueue')
      dot = 'queued'
      break
    case 'processing':
      text = t('subtitles.generator.processingPercent', { percent: badge.percent })
      break
    case 'text':
      text = badge.text
      break
    default:
      text = t('subtitles.generator.inProgress')
  }
  return (
    <span data-testid="status-badge" data-status={row.status} className="inline-flex items-center gap-2 text-xs font-medium">
      <span aria-hidden="true" className={cn('size-2 shrink-0 rounded-full', badgeDots[dot])} />
      <span className="truncate">{text}</span>
    </span>
  )
}

const modelColours = {
  rapid: 'bg-blue-100 text-blue-700',
  standard: 'bg-purple-100 text-purple-700',
  precision: 'bg-green-100 text-green-700',
}

export function SubtitleGenerator(props: SubtitleGeneratorProps) {
  const { computeDevice, onGenerate, onToast, host = pageHost, support = pageSupport } = props
  const { t } = useTranslation(['app', 'transcription'])
  const [path, setPath] = useState<string | null>(null)
  const [choices, setChoices] = useState<GeneratorChoices>(defaultGeneratorChoices)
  const [starting, setStarting] = useState(false)
  const [search, setSearch] = useState('')
  const actions = useRowActions({
    onDeleteSubtitle: props.onDeleteProject,
    onUpdateSubtitleName: props.onUpdateSubtitleName,
    onToast,
    api: props.api,
  })
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current)
  }, [])
  const choose = (change: Partial<GeneratorChoices>) => setChoices((current) => ({ ...current, ...change }))

  const pick = async () => {
    try {
      const chosen = await host.pickVideoFile()
      if (chosen) setPath(chosen)
    } catch (error) {
      // The picker logged why; the page keeps what it had.
      console.error('Failed to open the video picker:', error)
    }
  }

  const gate = useStartGate<Pending>({
    checkModelStatus: (id) => host.checkModelStatus(id),
    computeDevice,
    // Subtitles never separate speakers.
    choicesOf: (pending) => ({ model: pending.options.model, enable_diarization: false }),
    onPass: (pending) => {
      setStarting(true)
      onGenerate(pending.name, pending.path, pending.options)
      timer.current = setTimeout(() => {
        setPath(null)
        setStarting(false)
      }, clearDelayMs)
    },
  })
  const busy = starting || gate.checking

  const generate = () => {
    if (path === null || busy) return
    void gate.start({ name: videoDisplayName(path), path, options: buildSubtitleRequest(choices) })
  }

  const rows = recentRows(props.subtitleProjects, search)
  const fileName = path === null ? null : fileNameOf(path)
  const field = 'h-10 w-full rounded-lg border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring'

  return (
    <section data-screen="SubtitleGenerator" className="flex flex-col gap-6 p-8">
      <PageHeader
        icon={<CaptionsIcon className="size-5" aria-hidden="true" />}
        title={t('subtitles.generator.title')}
        subtitle={t('subtitles.generator.subtitle')}
        supportLabel={t('subtitles.generator.support')}
        support={support}
        supportTexts={{ sent: t('shell.supportTicketSent'), failed: t('shell.supportTicketFailed') }}
        onToast={onToast}
      />

      <div className="grid grid-cols-2 gap-6 rounded-2xl border bg-card p-6">
        <div className="flex flex-col gap-4">
          <div
            role="button"
            tabIndex={0}
            data-testid="video-zone"
            onClick={() => void pick()}
            onKeyDown={(event) => {
              if (event.key === 'Enter' || event.key === ' ') {
                event.preventDefault()
                void pick()
              }
            }}
            className={cn(
              'relative flex min-h-56 cursor-pointer flex-col items-center justify-center gap-2 rounded-2xl border-2 border-dashed p-6 text-center hover:bg-muted/40',
              fileName !== null && 'border-primary bg-primary/5',
            )}
          >
            {fileName === null ? (
              <>
                <UploadIcon className="size-8 text-primary" aria-hidden="true" />
                <p className="text-sm font-medium">{t('subtitles.generator.chooseVideo')}</p>
                <p className="text-xs text-muted-foreground">{t('subtitles.generator.supportsFormats')}</p>
                <span className="mt-2 rounded-lg border bg-background px-3 py-1.5 text-sm font-medium">
                  {t('subtitles.generator.browseFiles')}
                </span>
              </>
            ) : (
              <>
                <FileVideoIcon className="size-8 text-primary" aria-hidden="true" />
                <p data-testid="chosen-video" className="max-w-full truncate text-sm font-medium" title={fileName}>
                  {videoDisplayName(path!)}
                </p>
                <p className="text-xs text-muted-foreground">{t('subtitles.generator.clickToChange')}</p>
                <button
                  type="button"
                  title={t('subtitles.generator.removeFile')}
                  aria-label={t('subtitles.generator.removeFile')}
                  onClick={(event) => {
                    event.stopPropagation()
                    setPath(null)
                  }}
                  className="absolute top-2 right-2 rounded-md p-1 text-muted-foreground hover:bg-muted"
                >
                  <XIcon className="size-4" aria-hidden="true" />
                </button>
              </>
            )}
          </div>
          <div>
            <p className="mb-2 text-xs font-medium text-muted-foreground">{t('subtitles.generator.supportedFormats')}</p>
            <div className="flex flex-wrap gap-2">
              {[...formatChips, t('subtitles.generator.moreFormats')].map((chip) => (
                <span key={chip} className="rounded-md border px-2 py-0.5 text-xs">
                  {chip}
                </span>
              ))}
            </div>
          </div>
        </div>

        <div className="flex flex-col gap-4">
          <label className="flex flex-col gap-1.5 text-sm font-medium">
            {t('subtitles.generator.selectLanguage')}
            <select
              data-testid="language-select"
              className={field}
              value={choices.language}
              onChange={(event) => choose({ language: event.target.value })}
            >
              <option value="auto">{t('subtitles.generator.autoDetect')}</option>
              {subtitleLanguages.map((code) => (
                <option key={code} value={code}>
                  {t('subtitles.generator.languageOption', {
                    name: t(`transcription:uploadModal.languageNames.${code}`),
                    code,
                  })}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1.5 text-sm font-medium">
            {t('subtitles.generator.chooseModel')}
            <select
              data-testid="model-select"
              className={field}
              value={choices.model}
              onChange={(event) => choose({ model: event.target.value as GeneratorChoices['model'] })}
            >
              {subtitleModels.map((id) => (
                <option key={id} value={id}>
                  {t(`dashboard.mode.${modelNameKey(id)}`)}
                </option>
              ))}
            </select>
          </label>
          <fieldset className="flex flex-col gap-3 rounded-xl border p-4">
            <legend className="px-1 text-sm font-semibold">{t('subtitles.generator.advancedSegmentation')}</legend>
            <label className="flex flex-col gap-1 text-sm">
              <span className="flex justify-between">
                {t('subtitles.generator.maxWords')}
                <span data-testid="max-words-value" className="font-medium">
                  {choices.maxWords}
                </span>
              </span>
              <input
                type="range"
                data-testid="max-words"
                {...maxWordsRange}
                value={choices.maxWords}
                onChange={(event) => choose({ maxWords: Number(event.target.value) })}
              />
            </label>
            <label className="flex flex-col gap-1 text-sm">
              <span className="flex justify-between">
                {t('subtitles.generator.maxDuration')}
                <span data-testid="max-duration-value" className="font-medium">
                  {t('subtitles.generator.secondsValue', { value: choices.maxDuration })}
                </span>
              </span>
              <input
                type="range"
                data-testid="max-duration"
                {...maxDurationRange}
                value={choices.maxDuration}
                onChange={(event) => choose({ maxDuration: Number(event.target.value) })}
              />
            </label>
          </fieldset>
          <Button type="button" className="mt-auto w-full" disabled={path === null || busy} onClick={generate}>
            {busy && <Loader2Icon className="animate-spin" aria-hidden="true" />}
            {busy ? t('subtitles.generator.starting') : t('subtitles.generator.generate')}
          </Button>
        </div>
      </div>

      <div className="rounded-2xl border bg-card">
        <div className="flex items-center gap-4 border-b px-5 py-4">
          <div className="min-w-0 flex-1">
            <h2 className="text-lg font-semibold">{t('subtitles.generator.recentTitle')}</h2>
            <p className="text-sm text-muted-foreground">{t('subtitles.generator.recentSubtitle')}</p>
          </div>
          <SearchField value={search} placeholder={t('subtitles.generator.searchPlaceholder')} onChange={setSearch} />
          <Button variant="outline" onClick={props.onViewAll}>
            {t('subtitles.generator.viewAll')}
          </Button>
        </div>
        {rows.length === 0 ? (
          <EmptyRows title={t('subtitles.generator.noProjects')} hint={t('subtitles.generator.noProjectsHint')} />
        ) : (
          <RowsTable
            columns={[
              { label: t('subtitles.generator.fileName') },
              { label: t('subtitles.generator.model'), width: 'w-32' },
              { label: t('subtitles.generator.duration'), width: 'w-28' },
              { label: t('subtitles.generator.status'), width: 'w-44' },
            ]}
          >
              {rows.map((row) => {
                const model = modelNameKey(row.model)
                return (
                  <OpenableRow
                    key={row.id}
                    data-testid="subtitle-row"
                    data-row-id={row.id}
                    data-status={row.status}
                    onOpen={() => props.onProjectClick(row)}
                  >
                    <td className="px-5 py-3">
                      <NameCell
                        icon={<CaptionsIcon className="size-4" aria-hidden="true" />}
                        iconClass="bg-cyan-50 text-cyan-600"
                        name={row.name}
                        created={row.created}
                        typeText={t(`subtitles.generator.${videoTypeKey(row.videoPath)}`)}
                      />
                    </td>
                    <td className="px-3 py-3">
                      <span data-testid="model-badge" className={cn('rounded-full px-2.5 py-0.5 text-xs font-medium', modelColours[model])}>
                        {t(`dashboard.mode.${model}`)}
                      </span>
                    </td>
                    <td className="px-3 py-3">
                      <span className="inline-flex items-center gap-1.5 text-muted-foreground">
                        <ClockIcon className="size-3.5" aria-hidden="true" />
                        {row.duration || '--:--'}
                      </span>
                    </td>
                    <td className="px-3 py-3">
                      <SubtitleStatusBadge row={row} />
                    </td>
                    <td className="px-2 py-3">
                      <RowMenu
                        // A job row has the job menu every list shows; a finished or failed one the item menu.
                        entries={rowMenuEntries('transcription', row.status)}
                        open={actions.openMenu === row.id}
                        onToggle={() => actions.toggleMenu(row.id)}
                        onClose={actions.closeMenu}
                        onChoose={(entry) => {
                          if (entry === 'removeFromQueue') props.onRemoveFromQueue(row.id)
                          else if (entry === 'stopAndRemove') props.onStopAndRemove(row.id)
                          else if (entry === 'edit') props.onProjectClick(row)
                          else if (entry === 'rename') actions.askRenameSubtitle(row)
                          else actions.askDeleteSubtitle(row)
                        }}
                      />
                    </td>
                  </OpenableRow>
                )
              })}
          </RowsTable>
        )}
      </div>
      {actions.dialogs}
      {gate.dialogs}
    </section>
  )
}
