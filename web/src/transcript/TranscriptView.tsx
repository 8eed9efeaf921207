import {
  ArrowLeft, ChevronDown, Download, FolderOpen, Languages, Loader2, Pencil, Save, Sparkles, Users,
} from 'lucide-react'
import { useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, convertFileSrc, errorText, isDesktopShell, saveDialog } from '../bridge'
import type { TranslationEntry } from '../bridge/types'
import { BusyOverlay, Button, cn, type ShowToast } from '../kit'
import { exportTranscript, type ExportFormat, type ExportSink } from './exports'
import { buildTranscriptText, parseTranscriptText, transcriptLanguage, type TranscriptParagraph, type TranscriptSegment } from './format'
import { PlayerBar } from './PlayerBar'
import { activeSegmentId, clampTime, followScrollTop, initialVolume, slideVolume, toggleMute } from './player'
import { RenameSpeakersDialog } from './RenameSpeakersDialog'
import { SegmentEditDialog } from './SegmentEditDialog'
import type { SummaryDrawerComponent, TranslateDialogComponent } from './slots'
import { effectiveRenames, renameSpeakersInText } from './speakers'
import {
  applyEdit, distinctSpeakers, editTarget, emptyStaging, hasStaging, savedParagraphs, shownParagraphs,
  type EditTarget, type ShownGroup, type ShownParagraph, type Staging,
} from './staging'
import { TranscriptParagraphs } from './TranscriptParagraphs'
import { VersionMenu } from './VersionMenu'
import { originalVersion, runTranslation, translationLabel, versionFilePath, withTranslation } from './versions'

/** The row the view opens: a completed transcription of the file lists. */
export interface TranscriptFile {
  id: string
  name: string
  created: string
  duration: string
  transcriptPath?: string
  transcriptionId?: string
  audioPath?: string | null
  edited?: boolean
  translations?: TranslationEntry[]
}

export interface TranscriptFileChanges {
  edited?: boolean
  translations?: TranslationEntry[]
}

export interface TranscriptViewHandle {
  /** True when the staged edits were saved (or nothing was staged). */
  saveChanges(): Promise<boolean>
}

export interface TranscriptViewProps {
  file: TranscriptFile
  onBack(): void
  onToast: ShowToast
  startInEditMode?: boolean
  onFileUpdated(id: string, changes: TranscriptFileChanges): void
  onDirtyChange(dirty: boolean): void
  forceCpu?: boolean
  /** The translation dialog; without it the Translate button stays disabled. */
  TranslateDialog?: TranslateDialogComponent
  /** The summary drawer; without it there is no "AI Summary" button. */
  SummaryDrawer?: SummaryDrawerComponent
  ref?: Ref<TranscriptViewHandle>
}

const exportFormats: ExportFormat[] = ['pdf', 'docx', 'txt', 'srt']
// The side panel is narrow: a long label wraps instead of running out of its button.
const sideButton = 'h-auto! min-h-8 justify-start whitespace-normal! py-1.5 text-left'

const exportSink: ExportSink = {
  saveDialog: (options) => saveDialog(options),
  saveBinaryFile: (filePath, content) => backendApi.saveBinaryFile(filePath, content),
}

export function TranscriptView(props: TranscriptViewProps) {
  const { file, onToast, onFileUpdated, onDirtyChange, forceCpu = false, TranslateDialog, SummaryDrawer } = props
  const { t } = useTranslation(['transcription', 'common'])
  const unknownLabel = t('transcriptView.speaker')

  const [text, setText] = useState('')
  const [paragraphs, setParagraphs] = useState<TranscriptParagraph[]>([])
  const [loading, setLoading] = useState(true)
  const [loadError, setLoadError] = useState<string | null>(null)
  const [showTimestamps, setShowTimestamps] = useState(true)
  const [editMode, setEditMode] = useState(props.startInEditMode ?? false)
  const [staging, setStaging] = useState<Staging>(emptyStaging)
  const [editing, setEditing] = useState<EditTarget | null>(null)
  const [saving, setSaving] = useState(false)
  const [edited, setEdited] = useState(file.edited ?? false)
  const [renameOpen, setRenameOpen] = useState(false)
  const [renaming, setRenaming] = useState(false)
  const [translations, setTranslations] = useState<TranslationEntry[]>(file.translations ?? [])
  const [version, setVersion] = useState(originalVersion)
  const [translating, setTranslating] = useState(false)
  const [translateOpen, setTranslateOpen] = useState(false)
  const [sourceLanguage, setSourceLanguage] = useState('en')
  const [summaryOpen, setSummaryOpen] = useState(false)

  const [playing, setPlaying] = useState(false)
  const [currentTime, setCurrentTime] = useState(0)
  const [duration, setDuration] = useState(0)
  const [volume, setVolume] = useState(initialVolume)
  const seekRequested = useRef(false)
  const audioRef = useRef<HTMLAudioElement>(null)
  const panelRef = useRef<HTMLDivElement>(null)

  const dirty = hasStaging(staging)
  const shown = useMemo(() => shownParagraphs(paragraphs, staging), [paragraphs, staging])
  const speakers = useMemo(() => distinctSpeakers(shown), [shown])
  const activeId = useMemo(() => activeSegmentId(paragraphs, currentTime), [paragraphs, currentTime])
  const audioSrc = file.audioPath && isDesktopShell() ? convertFileSrc(file.audioPath) : ''

  // ----- loading -----

  // The same item under a new path (the storage folder moved) keeps what is on screen,
  // staged edits included; saves go to the new path.
  const transcriptPath = file.transcriptPath
  const pathToLoad = useRef(transcriptPath)
  pathToLoad.current = transcriptPath
  useEffect(() => {
    const transcriptPath = pathToLoad.current
    let live = true
    setLoading(true)
    setLoadError(null)
    setStaging(emptyStaging)
    setVersion(originalVersion)
    if (!transcriptPath) {
      setLoadError(t('transcriptView.errors.noPath'))
      setLoading(false)
      return
    }
    backendApi
      .readTranscriptFile(transcriptPath)
      .then((content) => {
        if (!live) return
        setText(content)
        setParagraphs(parseTranscriptText(content, unknownLabel))
        setSourceLanguage(transcriptLanguage(content) ?? 'en')
      })
      .catch((error: unknown) => live && setLoadError(errorText(error)))
      .finally(() => live && setLoading(false))
    return () => {
      live = false
    }
    // Reloads only when the item changes, not when the language does or its folder moves.
  }, [file.id, Boolean(transcriptPath)])

  useEffect(() => {
    if (file.translations?.length) setTranslations(file.translations)
  }, [file.translations])

  // ----- dirty reporting -----

  const reportedDirty = useRef(false)
  useEffect(() => {
    if (reportedDirty.current === dirty) return
    reportedDirty.current = dirty
    onDirtyChange(dirty)
  }, [dirty, onDirtyChange])

  // ----- player -----

  useEffect(() => {
    if (audioRef.current) audioRef.current.volume = volume.volume
  }, [volume.volume, audioSrc])

  const play = (audio: HTMLAudioElement) => {
    Promise.resolve(audio.play()).catch((error: unknown) => console.error('Failed to play audio:', error))
  }

  const seekTo = (time: number) => {
    const audio = audioRef.current
    if (!audio) return
    const target = clampTime(time, duration)
    audio.currentTime = target
    setCurrentTime(target)
  }

  const jump = (segment: TranscriptSegment) => {
    const audio = audioRef.current
    if (!audio) return
    seekRequested.current = true
    seekTo(segment.timeInSeconds)
    if (audio.paused) play(audio)
  }

  useEffect(() => {
    const panel = panelRef.current
    if (!panel || !activeId) return
    const group = panel.querySelector<HTMLElement>(`[data-group~="${activeId}"]`)
    if (!group) return
    const panelRect = panel.getBoundingClientRect()
    const groupRect = group.getBoundingClientRect()
    const top = followScrollTop(
      { offset: groupRect.top - panelRect.top, groupHeight: groupRect.height, panelHeight: panelRect.height, scrollTop: panel.scrollTop },
      seekRequested.current,
      playing,
    )
    seekRequested.current = false
    if (top !== null && typeof panel.scrollTo === 'function') panel.scrollTo({ top, behavior: 'smooth' })
    // Follows the active segment only; a pause alone must not scroll.
  }, [activeId])

  // ----- editing -----

  const enterEditMode = () => {
    setEditMode(true)
    setStaging((s) => ({ ...s, edits: {} }))
  }

  const cancelEditMode = () => {
    setEditMode(false)
    setStaging(emptyStaging)
    setEditing(null)
  }

  const openEdit = (paragraph: ShownParagraph, group: ShownGroup) =>
    setEditing(editTarget(paragraphs, paragraph, group, staging))

  const finishEdit = (newText: string, speaker: string) => {
    if (!editing) return
    setStaging(applyEdit(staging, paragraphs, editing, newText, speaker))
    setEditing(null)
  }

  // ----- saving -----

  const versionPath = () => versionFilePath(version, file.transcriptPath, translations)

  // The shell calls saveChanges from its unsaved-changes dialog; it always sees this render's state.
  const saveRef = useRef<() => Promise<boolean>>(async () => false)
  const savingNow = useRef(false)
  saveRef.current = async () => {
    if (!file.transcriptPath || !file.transcriptionId) return false
    if (!hasStaging(staging)) {
      setEditMode(false)
      return true
    }
    if (savingNow.current) return false
    savingNow.current = true
    setSaving(true)
    try {
      const target = versionPath()
      if (!target) throw new Error('no file for the version on screen')
      const next = savedParagraphs(paragraphs, staging)
      const content = buildTranscriptText(text, next)
      await backendApi.writeTranscriptFile(target, content)
      await backendApi.updateTranscriptMetadata(file.transcriptionId, { edited: true })
      setParagraphs(next)
      setText(content)
      setEdited(true)
      onFileUpdated(file.id, { edited: true })
      setEditMode(false)
      setStaging(emptyStaging)
      setEditing(null)
      onToast(t('transcriptView.toasts.saved'))
      return true
    } catch (error) {
      console.error('Failed to save transcript:', error)
      onToast(t('transcriptView.toasts.saveFailed'), 'error')
      return false
    } finally {
      savingNow.current = false
      setSaving(false)
    }
  }
  useImperativeHandle(props.ref, () => ({ saveChanges: () => saveRef.current() }), [])

  // ----- speakers -----

  const renameSpeakers = async (rows: Record<string, string>) => {
    const renames = effectiveRenames(rows)
    if (renames.size === 0) {
      setRenameOpen(false)
      return
    }
    setRenaming(true)
    try {
      const target = versionPath()
      if (!target || !file.transcriptionId) throw new Error('missing file information')
      const content = renameSpeakersInText(text, renames, unknownLabel)
      await backendApi.writeTranscriptFile(target, content)
      await backendApi.updateTranscriptMetadata(file.transcriptionId, { edited: true })
      setText(content)
      setParagraphs((ps) => ps.map((p) => ({ ...p, speaker: renames.get(p.speaker) ?? p.speaker })))
      setEdited(true)
      setRenameOpen(false)
      onFileUpdated(file.id, { edited: true })
      onToast(t('transcriptView.toasts.speakersRenamed'))
    } catch (error) {
      console.error('Failed to rename speakers:', error)
      onToast(t('transcriptView.toasts.renameFailed'), 'error')
    } finally {
      setRenaming(false)
    }
  }

  // ----- versions and translation -----

  // Staging refers to this version's segment ids, so it never outlives a switch.
  const showVersion = async (code: string, path?: string) => {
    setLoading(true)
    try {
      const filePath = path ?? versionFilePath(code, file.transcriptPath, translations)
      if (!filePath) {
        onToast(t('transcriptView.toasts.versionNotFound'), 'error')
        return
      }
      const content = await backendApi.readTranscriptFile(filePath)
      setText(content)
      setParagraphs(parseTranscriptText(content, unknownLabel))
      setStaging(emptyStaging)
      setEditing(null)
      setVersion(code)
    } catch (error) {
      console.error('Failed to load transcript version:', error)
      onToast(t('transcriptView.toasts.versionLoadFailed'), 'error')
    } finally {
      setLoading(false)
    }
  }

  const translate = async (toCode: string, toName: string, fromCode: string) => {
    setTranslateOpen(false)
    if (!file.transcriptPath || !file.transcriptionId) {
      onToast(t('transcriptView.toasts.missingFileInfo'), 'error')
      return
    }
    const transcriptPath = file.transcriptPath
    const transcriptionId = file.transcriptionId
    await runTranslation(
      {
        translate: () => backendApi.translateTranscript(transcriptPath, transcriptionId, fromCode, toCode, toName),
        toast: onToast,
        texts: { translated: t('transcriptView.toasts.translated', { language: toName }), failed: t('transcriptView.toasts.translationFailed') },
        setTranslating,
        onTranslated: async (entry) => {
          const list = withTranslation(translations, entry)
          setTranslations(list)
          onFileUpdated(file.id, { translations: list })
          await showVersion(entry.languageCode, entry.filePath)
        },
      },
      toCode,
      toName,
    )
  }

  // ----- exports and files -----

  const runExport = async (format: ExportFormat) => {
    const language = version === originalVersion ? undefined : translationLabel(version, translations)
    try {
      const saved = await exportTranscript(
        format,
        exportSink,
        { name: file.name, duration: file.duration, language },
        paragraphs,
        showTimestamps,
      )
      if (saved) onToast(t('transcriptView.toasts.exported', { format: format.toUpperCase() }))
    } catch (error) {
      console.error('Failed to export file:', error)
      onToast(t('transcriptView.toasts.exportFailed'), 'error')
    }
  }

  const showFiles = () => {
    if (!file.transcriptPath) return
    backendApi.showInFolder(file.transcriptPath).catch((error: unknown) => console.error('Failed to show in folder:', error))
  }

  // ----- drawing -----

  const versionName = version === originalVersion ? t('transcriptView.original') : translationLabel(version, translations)
  const durationSeconds = duration > 0 ? Math.round(duration) : undefined

  return (
    <div data-screen="TranscriptView" className="relative flex h-full min-h-0 flex-col bg-background">
      <header className="flex items-center gap-3 border-b px-6 py-4">
        <Button variant="ghost" size="icon" aria-label={t('common:buttons.back')} onClick={props.onBack}>
          <ArrowLeft />
        </Button>
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <h1 data-testid="transcript-name" className="truncate text-lg font-semibold">
              {file.name}
            </h1>
            {edited && (
              <span data-testid="edited-badge" className="rounded-full bg-amber-100 px-2 py-0.5 text-xs font-medium text-amber-800">
                {t('transcriptView.edited')}
              </span>
            )}
          </div>
          <p className="text-xs text-muted-foreground">{file.created}</p>
        </div>
        {translations.length > 0 && (
          <VersionMenu
            translations={translations}
            current={version}
            originalLabel={t('transcriptView.original')}
            disabled={translating || dirty}
            onChoose={(code) => void showVersion(code)}
          >
            {translating ? (
              <>
                <Loader2 className="animate-spin" aria-hidden="true" />
                {t('transcriptView.translating')}
              </>
            ) : (
              <>
                <Languages aria-hidden="true" />
                {versionName}
                <ChevronDown aria-hidden="true" />
              </>
            )}
          </VersionMenu>
        )}
      </header>

      <div className="relative flex min-h-0 flex-1">
        <div className="relative min-w-0 flex-1">
          <div
            ref={panelRef}
            data-testid="transcript-panel"
            className={cn('h-full overflow-y-auto px-8 py-6', editMode && 'select-none')}
          >
            {loading ? (
              <div className="flex items-center gap-2 text-sm text-muted-foreground">
                <Loader2 className="size-4 animate-spin" aria-hidden="true" />
                {t('transcriptView.loading')}
              </div>
            ) : loadError !== null ? (
              <div role="alert" className="flex flex-col gap-1">
                <p className="font-medium text-destructive">{t('transcriptView.errors.loadFailed')}</p>
                <p className="text-sm text-muted-foreground">{loadError}</p>
              </div>
            ) : paragraphs.length === 0 ? (
              <p className="text-sm text-muted-foreground">{t('transcriptView.noContent')}</p>
            ) : (
              <>
                {editMode && (
                  <p data-testid="edit-banner" className="mb-4 rounded-md border border-amber-200 bg-amber-50 px-3 py-2 text-sm">
                    <strong>{t('transcriptView.editModeLabel')}:</strong> {t('transcriptView.editModeHint')}
                  </p>
                )}
                <TranscriptParagraphs
                  paragraphs={shown}
                  speakers={speakers}
                  showTimestamps={showTimestamps}
                  editMode={editMode}
                  activeSegmentId={activeId}
                  onJump={jump}
                  onEditGroup={openEdit}
                />
              </>
            )}
          </div>
          {SummaryDrawer && !summaryOpen && (
            <Button className="absolute right-6 bottom-6 rounded-full shadow-lg" onClick={() => setSummaryOpen(true)}>
              <Sparkles aria-hidden="true" />
              {t('transcriptView.aiSummary')}
            </Button>
          )}
        </div>

        <aside className="flex w-[220px] shrink-0 flex-col gap-5 overflow-y-auto border-l px-4 py-6">
          <section className="flex flex-col gap-2">
            <h2 className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t('transcriptView.export')}</h2>
            {exportFormats.map((format) => (
              <Button key={format} variant="outline" size="sm" className={sideButton} onClick={() => void runExport(format)}>
                <Download aria-hidden="true" />
                {t(`transcriptView.exportButtons.${format}`)}
              </Button>
            ))}
          </section>
          <section className="flex flex-col gap-2">
            <h2 className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t('transcriptView.more')}</h2>
            <label className="flex items-center justify-between gap-2 text-sm">
              {t('transcriptView.showTimestamps')}
              <button
                type="button"
                role="switch"
                aria-checked={showTimestamps}
                aria-label={t('transcriptView.showTimestamps')}
                onClick={() => setShowTimestamps((on) => !on)}
                className={cn('relative h-5 w-9 rounded-full transition-colors', showTimestamps ? 'bg-primary' : 'bg-muted-foreground/30')}
              >
                <span className={cn('absolute top-0.5 size-4 rounded-full bg-white transition-all', showTimestamps ? 'left-4.5' : 'left-0.5')} />
              </button>
            </label>
          </section>
          <section className="flex flex-col gap-2">
            <Button
              variant="outline"
              className="h-auto flex-col items-start gap-0 py-2"
              disabled={translating || dirty || !TranslateDialog}
              onClick={() => setTranslateOpen(true)}
            >
              {translating ? (
                <>
                  <span className="flex items-center gap-2">
                    <Loader2 className="animate-spin" aria-hidden="true" />
                    {t('transcriptView.translating')}
                  </span>
                  <span className="text-xs text-muted-foreground">{t('transcriptView.pleaseWait')}</span>
                </>
              ) : (
                <>
                  <span className="flex items-center gap-2">
                    <Languages aria-hidden="true" />
                    {t('transcriptView.translate')}
                  </span>
                  <span className="text-xs text-muted-foreground">{t('transcriptView.translateHint')}</span>
                </>
              )}
            </Button>
            {speakers.length > 0 && !editMode && (
              <Button variant="outline" size="sm" className={sideButton} onClick={() => setRenameOpen(true)}>
                <Users aria-hidden="true" />
                {t('transcriptView.renameSpeakers')}
              </Button>
            )}
            {editMode ? (
              <>
                <Button size="sm" className={sideButton} disabled={saving} onClick={() => void saveRef.current()}>
                  {saving ? <Loader2 className="animate-spin" aria-hidden="true" /> : <Save aria-hidden="true" />}
                  {saving ? t('common:labels.saving') : t('transcriptView.saveChanges')}
                </Button>
                <Button variant="outline" size="sm" className={sideButton} disabled={saving} onClick={cancelEditMode}>
                  {t('common:buttons.cancel')}
                </Button>
              </>
            ) : (
              <Button variant="outline" size="sm" className={sideButton} onClick={enterEditMode}>
                <Pencil aria-hidden="true" />
                {t('transcriptView.editTranscript')}
              </Button>
            )}
            {file.transcriptPath && (
              <Button variant="ghost" size="sm" className={sideButton} onClick={showFiles}>
                <FolderOpen aria-hidden="true" />
                {t('transcriptView.showFiles')}
              </Button>
            )}
          </section>
        </aside>

        {translating && <BusyOverlay title={t('transcriptView.translating')} body={t('transcriptView.translatingOverlay')} />}
      </div>

      {audioSrc && (
        <audio
          ref={audioRef}
          src={audioSrc}
          preload="metadata"
          onPlay={() => setPlaying(true)}
          onPause={() => setPlaying(false)}
          onTimeUpdate={(e) => setCurrentTime(e.currentTarget.currentTime)}
          onLoadedMetadata={(e) => setDuration(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : 0)}
          onDurationChange={(e) => setDuration(Number.isFinite(e.currentTarget.duration) ? e.currentTarget.duration : 0)}
          onEnded={(e) => {
            setPlaying(false)
            e.currentTarget.currentTime = 0
            setCurrentTime(0)
          }}
        />
      )}
      <PlayerBar
        hasAudio={!!audioSrc}
        playing={playing}
        currentTime={currentTime}
        duration={duration}
        volume={volume}
        onTogglePlay={() => {
          const audio = audioRef.current
          if (!audio) return
          if (audio.paused) play(audio)
          else audio.pause()
        }}
        onSkip={(seconds) => seekTo((audioRef.current?.currentTime ?? currentTime) + seconds)}
        onSeekFraction={(fraction) => {
          seekRequested.current = true
          seekTo(fraction * duration)
        }}
        onToggleMute={() => setVolume(toggleMute)}
        onVolume={(v) => setVolume((state) => slideVolume(state, v))}
      />

      <SegmentEditDialog target={editing} speakers={speakers} onDone={finishEdit} onClose={() => setEditing(null)} />
      <RenameSpeakersDialog
        open={renameOpen}
        speakers={speakers}
        renaming={renaming}
        onSave={(rows) => void renameSpeakers(rows)}
        onClose={() => setRenameOpen(false)}
      />
      {TranslateDialog && (
        <TranslateDialog
          isOpen={translateOpen}
          onClose={() => setTranslateOpen(false)}
          onTranslate={(toCode, toName, fromCode) => void translate(toCode, toName, fromCode)}
          sourceLanguage={sourceLanguage}
        />
      )}
      {SummaryDrawer && file.transcriptPath && file.transcriptionId && (
        <SummaryDrawer
          isOpen={summaryOpen}
          onClose={() => setSummaryOpen(false)}
          transcriptPath={file.transcriptPath}
          transcriptionId={file.transcriptionId}
          transcriptDuration={durationSeconds}
          onToast={onToast}
          forceCpu={forceCpu}
        />
      )}
    </div>
  )
}
