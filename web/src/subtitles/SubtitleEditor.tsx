import { ArrowLeft, Check, ChevronDown, Download, FolderOpen, Languages, LifeBuoy, Loader2, Save } from 'lucide-react'
import { useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, convertFileSrc, isDesktopShell, pickSavePath } from '../bridge'
import type { TranslationEntry } from '../bridge/types'
import { BusyOverlay } from '../kit/BusyOverlay'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import type { ShowToast } from '../kit/toastSlot'
import type { SubtitleRow } from '../queue/records'
import { SupportDialog, pageSupport, supportSubmitter, type PageSupport } from '../support-dialog'
import type { TranslateDialogComponent } from '../transcript/slots'
import { translationSource } from '../translation/languageChoice'
import { VersionMenu } from '../transcript/VersionMenu'
import { originalVersion, runTranslation, translationLabel, withTranslation } from '../transcript/versions'
import { exportVideo, type ExportDeps } from './exportVideo'
import { modelNameKey, videoExtension } from './generator'
import { currentLineIndex, linesFromSegments, segmentsFromLines, type SubtitleLine } from './lines'
import { buildSubtitleForceStyle, DEFAULT_BACKGROUND, DEFAULT_SUBTITLE_STYLE, type StyleState } from './style'
import { StylesPanel } from './StylesPanel'
import { SubtitleLines } from './SubtitleLines'
import { SubtitlePlayer } from './SubtitlePlayer'

export interface SubtitleEditorHandle {
  /** Saves the lines on screen; true when they were saved. */
  saveChanges(): Promise<boolean>
}

export interface SubtitleEditorProps {
  project: SubtitleRow
  onBack(): void
  onToast: ShowToast
  onDirtyChange(dirty: boolean): void
  /**
   * Runs an action that replaces the lines on screen: at once when nothing is unsaved,
   * else after the unsaved-changes dialog saved or discarded the edits.
   */
  guardUnsavedChanges(action: () => void): void
  /** The translation dialog; without it the Translate button stays disabled. */
  TranslateDialog?: TranslateDialogComponent
  support?: PageSupport
  ref?: Ref<SubtitleEditorHandle>
}

const savedMarkMs = 2000

/** The project folder's name: the second-to-last part of the segment file's path. */
function projectIdOf(subtitlePath: string): string {
  const parts = subtitlePath.split(/[\\/]/)
  return (parts.length >= 2 && parts[parts.length - 2]) || 'unknown'
}

export function SubtitleEditor(props: SubtitleEditorProps) {
  const { project, onToast, onDirtyChange, guardUnsavedChanges, TranslateDialog, support = pageSupport } = props
  const { t } = useTranslation(['app', 'common'])
  const [lines, setLines] = useState<SubtitleLine[]>([])
  // The project's own lines as last loaded or saved; read by callbacks that run before the
  // next render, so kept outside the render state.
  const projectLines = useRef<SubtitleLine[]>([])
  const [loading, setLoading] = useState(true)
  const [saving, setSaving] = useState(false)
  const [saved, setSaved] = useState(false)
  const [dirty, setDirty] = useState(false)
  const [time, setTime] = useState(0)
  const [translations, setTranslations] = useState<TranslationEntry[]>(project.translations ?? [])
  const [version, setVersion] = useState(originalVersion)
  // The file Save writes: the version on screen.
  const [versionPath, setVersionPath] = useState(project.subtitlePath)
  const [translating, setTranslating] = useState(false)
  const [translateOpen, setTranslateOpen] = useState(false)
  const [supportOpen, setSupportOpen] = useState(false)
  const [tab, setTab] = useState<'subtitles' | 'styles'>('subtitles')
  const [styleState, setStyleState] = useState<StyleState>({ style: DEFAULT_SUBTITLE_STYLE, background: DEFAULT_BACKGROUND })
  const [exporting, setExporting] = useState(false)
  const video = useRef<HTMLVideoElement | null>(null)
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  useEffect(() => () => {
    if (savedTimer.current) clearTimeout(savedTimer.current)
  }, [])

  // ----- opening -----

  const subtitlePath = project.subtitlePath
  useEffect(() => {
    let live = true
    setLoading(true)
    setVersion(originalVersion)
    setVersionPath(subtitlePath)
    setDirty(false)
    if (!subtitlePath) {
      setLines([])
      projectLines.current = []
      setLoading(false)
      return
    }
    backendApi
      .loadSubtitles(subtitlePath)
      .then((segments) => {
        if (!live) return
        const loaded = linesFromSegments(segments)
        setLines(loaded)
        projectLines.current = loaded
      })
      .catch((error: unknown) => console.error('Failed to load subtitles:', error))
      .finally(() => live && setLoading(false))
    return () => {
      live = false
    }
  }, [subtitlePath])

  useEffect(() => {
    if (project.translations?.length) setTranslations(project.translations)
  }, [project.translations])

  const reported = useRef<boolean | null>(null)
  useEffect(() => {
    if (reported.current === dirty) return
    reported.current = dirty
    onDirtyChange(dirty)
  }, [dirty, onDirtyChange])

  // ----- editing -----

  const changeLine = (index: number, change: Partial<SubtitleLine>) => {
    setLines((current) => current.map((line, i) => (i === index ? { ...line, ...change } : line)))
    setDirty(true)
    setSaved(false)
  }

  const seek = (seconds: number) => {
    if (video.current) video.current.currentTime = Math.max(0, seconds)
  }

  // ----- saving -----

  const savingNow = useRef(false)

  const save = async () => {
    if (!project.subtitlePath || !versionPath || savingNow.current) return false
    savingNow.current = true
    setSaving(true)
    let ok = false
    try {
      ok = await backendApi.saveSubtitles(versionPath, segmentsFromLines(lines))
    } catch (error) {
      console.error('Failed to save subtitles:', error)
    }
    if (ok) {
      setDirty(false)
      setSaved(true)
      if (version === originalVersion) projectLines.current = lines
      onToast(t('subtitles.editor.toasts.saved'))
      if (savedTimer.current) clearTimeout(savedTimer.current)
      savedTimer.current = setTimeout(() => setSaved(false), savedMarkMs)
    } else {
      onToast(t('subtitles.editor.toasts.saveFailed'), 'error')
    }
    savingNow.current = false
    setSaving(false)
    return ok
  }

  // ----- versions and translation -----

  // The guard has saved or dropped the edits by now, so the version's lines stand as loaded.
  const showVersion = async (code: string, path?: string) => {
    setLoading(true)
    try {
      if (code === originalVersion) {
        setLines(projectLines.current)
        setVersion(originalVersion)
        setVersionPath(project.subtitlePath)
        setDirty(false)
        return
      }
      const filePath = path ?? translations.find((entry) => entry.languageCode === code)?.filePath
      if (!filePath) {
        onToast(t('subtitles.editor.toasts.versionNotFound'), 'error')
        return
      }
      const segments = await backendApi.loadSubtitles(filePath)
      setLines(linesFromSegments(segments))
      setVersion(code)
      setVersionPath(filePath)
      setDirty(false)
    } catch (error) {
      console.error('Failed to load subtitle version:', error)
      onToast(t('subtitles.editor.toasts.versionLoadFailed'), 'error')
    } finally {
      setLoading(false)
    }
  }

  // Edits the unsaved-changes dialog was told to discard leave the screen as well.
  const dropEdits = async () => {
    if (dirty) await showVersion(version)
  }
  // The guard and its dialog call back later: they reach this render's state through the ref.
  const latest = useRef({ save, showVersion, dropEdits })
  latest.current = { save, showVersion, dropEdits }
  useImperativeHandle(props.ref, () => ({ saveChanges: () => latest.current.save() }), [])

  const chooseVersion = (code: string) => {
    guardUnsavedChanges(() => void latest.current.showVersion(code))
  }

  const translate = async (toCode: string, toName: string, fromCode: string) => {
    setTranslateOpen(false)
    if (!project.subtitlePath) {
      onToast(t('subtitles.editor.toasts.missingPath'), 'error')
      return
    }
    const subtitlePath = project.subtitlePath
    await runTranslation(
      {
        translate: () => backendApi.translateSubtitles(subtitlePath, projectIdOf(subtitlePath), fromCode, toCode, toName),
        toast: onToast,
        texts: { translated: t('subtitles.editor.toasts.translated', { language: toName }), failed: t('subtitles.editor.toasts.translationFailed') },
        setTranslating,
        onTranslated: async (entry) => {
          setTranslations((list) => withTranslation(list, entry))
          await showVersion(entry.languageCode, entry.filePath)
        },
      },
      toCode,
      toName,
    )
  }

  // ----- export and files -----

  const exportDeps: ExportDeps = {
    pickSavePath,
    saveSubtitles: (path, segments) => backendApi.saveSubtitles(path, segments),
    exportVideoWithSubtitles: (videoPath, path, outputPath, style) =>
      backendApi.exportVideoWithSubtitles(videoPath, path, outputPath, style),
    toast: onToast,
    texts: {
      missingPaths: t('subtitles.editor.toasts.missingPaths'),
      started: t('subtitles.editor.toasts.exportStarted'),
      success: t('subtitles.editor.toasts.exportSuccess'),
      failed: t('subtitles.editor.toasts.exportFailed'),
    },
    setExporting,
  }

  const startExport = () => {
    if (exporting) return
    void exportVideo(exportDeps, {
      name: project.name,
      videoPath: project.videoPath,
      versionPath: project.subtitlePath ? versionPath : undefined,
      segments: segmentsFromLines(lines),
      style: buildSubtitleForceStyle(styleState.style, styleState.background),
    })
  }

  const showFiles = () => {
    if (!project.subtitlePath) return
    backendApi.showInFolder(project.subtitlePath).catch((error: unknown) => console.error('Failed to show in folder:', error))
  }

  // ----- drawing -----

  const current = useMemo(() => currentLineIndex(lines, time), [lines, time])
  const videoSrc = project.videoPath && isDesktopShell() ? convertFileSrc(project.videoPath) : ''
  const format = (videoExtension(project.videoPath) || 'mp4').toUpperCase()
  const versionName = version === originalVersion ? t('subtitles.editor.original') : translationLabel(version, translations)
  const submitSupport = supportSubmitter(onToast, {
    sent: t('subtitles.editor.toasts.supportSent'),
    failed: t('subtitles.editor.toasts.supportFailed'),
  }, support.sendSupportTicket)
  const tabButton = (active: boolean) =>
    cn('rounded-md px-3 py-1.5 text-sm font-medium', active ? 'bg-background shadow-sm' : 'text-muted-foreground hover:text-foreground')

  if (loading)
    return (
      <div data-screen="SubtitleEditor" data-loading className="flex h-full items-center justify-center">
        <Loader2 className="size-6 animate-spin text-muted-foreground" aria-hidden="true" />
      </div>
    )

  return (
    <div data-screen="SubtitleEditor" className="relative flex h-full min-h-0 flex-col bg-background">
      <header className="flex items-center gap-3 border-b px-6 py-4">
        <Button variant="ghost" size="icon" aria-label={t('common:buttons.back')} onClick={props.onBack}>
          <ArrowLeft />
        </Button>
        <h1 data-testid="project-title" className="min-w-0 truncate text-lg font-semibold">
          {t('subtitles.editor.projectTitle', { name: project.name })}
        </h1>
        <span
          data-testid="dirty-badge"
          className={cn(
            'rounded-full px-2 py-0.5 text-xs font-semibold',
            dirty ? 'bg-amber-100 text-amber-800' : 'bg-green-100 text-green-800',
          )}
        >
          {dirty ? t('subtitles.editor.unsaved') : t('subtitles.editor.saved')}
        </span>
        <div className="flex-1" />
        <Button data-testid="save-button" disabled={!dirty || saving} onClick={() => void save()}>
          {saving ? <Loader2 className="animate-spin" aria-hidden="true" /> : saved ? <Check aria-hidden="true" /> : <Save aria-hidden="true" />}
          {saving ? t('subtitles.editor.saving') : saved ? t('subtitles.editor.savedButton') : t('subtitles.editor.save')}
        </Button>
        <Button variant="outline" onClick={() => setSupportOpen(true)}>
          <LifeBuoy aria-hidden="true" />
          {t('subtitles.editor.support')}
        </Button>
      </header>

      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col gap-4 overflow-y-auto p-6">
          <SubtitlePlayer
            src={videoSrc}
            videoPath={project.videoPath}
            caption={current === null ? null : lines[current].text}
            style={styleState.style}
            onTime={setTime}
            videoRef={video}
          />
          <div className="flex items-center gap-3">
            <span className="text-sm text-muted-foreground">
              {t('subtitles.editor.format')} <span data-testid="video-format" className="font-medium text-foreground">{format}</span>
            </span>
            <div className="flex-1" />
            <Button data-testid="export-button" variant="outline" disabled={exporting} onClick={startExport}>
              {exporting ? <Loader2 className="animate-spin" aria-hidden="true" /> : <Download aria-hidden="true" />}
              {exporting ? t('subtitles.editor.exporting') : t('subtitles.editor.exportVideo')}
            </Button>
          </div>
        </div>

        <aside className="flex w-[420px] shrink-0 flex-col border-l">
          <div className="flex items-center gap-2 border-b p-3">
            <div className="flex gap-1 rounded-lg bg-muted p-1" role="tablist">
              <button type="button" role="tab" aria-selected={tab === 'subtitles'} className={tabButton(tab === 'subtitles')} onClick={() => setTab('subtitles')}>
                {t('subtitles.editor.subtitlesTab')}
              </button>
              <button type="button" role="tab" aria-selected={tab === 'styles'} className={tabButton(tab === 'styles')} onClick={() => setTab('styles')}>
                {t('subtitles.editor.stylesTab')}
              </button>
              <button
                type="button"
                data-testid="translate-button"
                className={tabButton(false)}
                disabled={!TranslateDialog || translating}
                onClick={() => guardUnsavedChanges(() => void latest.current.dropEdits().then(() => setTranslateOpen(true)))}
              >
                {translating ? <Loader2 className="inline size-4 animate-spin" aria-hidden="true" /> : null} {t('subtitles.editor.translate')}
              </button>
            </div>
            {translations.length > 0 && (
              <VersionMenu
                className="ml-auto"
                size="sm"
                translations={translations}
                current={version}
                originalLabel={t('subtitles.editor.original')}
                disabled={translating}
                onChoose={chooseVersion}
              >
                <Languages aria-hidden="true" />
                {versionName}
                <ChevronDown aria-hidden="true" />
              </VersionMenu>
            )}
          </div>
          {tab === 'subtitles' ? (
            <SubtitleLines lines={lines} current={current} onSeek={seek} onChange={changeLine} />
          ) : (
            <StylesPanel state={styleState} onChange={setStyleState} />
          )}
          <footer className="flex items-center gap-3 border-t px-4 py-3 text-xs text-muted-foreground">
            <span data-testid="model-label">
              {t('subtitles.editor.modelLabel', { model: t(`dashboard.mode.${modelNameKey(project.model)}`) })}
            </span>
            <span data-testid="segment-count">{t('subtitles.editor.segmentCount', { count: lines.length })}</span>
            {project.subtitlePath && (
              <Button variant="ghost" size="sm" className="ml-auto" onClick={showFiles}>
                <FolderOpen aria-hidden="true" />
                {t('subtitles.editor.showFiles')}
              </Button>
            )}
          </footer>
        </aside>
      </div>

      {translating && <BusyOverlay title={t('subtitles.editor.translatingTitle')} body={t('subtitles.editor.translatingBody')} />}
      {TranslateDialog && (
        <TranslateDialog
          isOpen={translateOpen}
          onClose={() => setTranslateOpen(false)}
          onTranslate={(toCode, toName, fromCode) => void translate(toCode, toName, fromCode)}
          sourceLanguage={translationSource(project.language)}
        />
      )}
      <SupportDialog isOpen={supportOpen} onClose={() => setSupportOpen(false)} onSubmit={submitSupport} />
    </div>
  )
}
