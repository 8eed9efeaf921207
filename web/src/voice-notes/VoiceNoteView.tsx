// The Voice Notes page: a live dictation into the text box, then the text kept as a note
// of the active workspace, with the workspace's notes below.
import { Check, ChevronDown, Clock, Copy, Eraser, Loader2, Mic, Square, Trash2 } from 'lucide-react'
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react'
import { useTranslation } from 'react-i18next'
import { backendApi, errorText, isDesktopShell, listenToEvent, writeClipboardText, type Unlisten } from '../bridge'
import type { DictationStatusPayload, Note } from '../bridge/types'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import type { ShowToast } from '../kit/toastSlot'
import { PageHeader } from '../library/PagePieces'
import type { PageSupport } from '../support-dialog'
import {
  applyLiveLine,
  flagsAfterStatus,
  idleFlags,
  isBusy,
  levelBars,
  modelBadge,
  speechModels,
  stillBars,
  type BadgeColour,
  type DictationFlags,
  type SpeechModel,
} from './liveText'

export interface VoiceNoteViewProps {
  activeWorkspaceId: string | null
  onToast: ShowToast
  support: PageSupport
}

const savedMessageMs = 2000
const copiedMessageMs = 1500
const focusDelayMs = 50
const barsIntervalMs = 150

const badgeColours: Record<BadgeColour, string> = {
  blue: 'bg-blue-100 text-blue-700',
  purple: 'bg-purple-100 text-purple-700',
  green: 'bg-green-100 text-green-700',
}

// Texts shown for a moment: each timer clears only its own text.
function useStatusMessage() {
  const [message, setMessage] = useState('')
  const timers = useRef<ReturnType<typeof setTimeout>[]>([])
  useEffect(() => () => timers.current.forEach(clearTimeout), [])
  const show = useCallback((text: string, forMs?: number) => {
    setMessage(text)
    if (forMs !== undefined)
      timers.current.push(setTimeout(() => setMessage((current) => (current === text ? '' : current)), forMs))
  }, [])
  return [message, show] as const
}

function LevelBars({ active }: { active: boolean }) {
  const [bars, setBars] = useState(stillBars)
  useEffect(() => {
    if (!active) {
      setBars(stillBars)
      return
    }
    const timer = setInterval(() => setBars(levelBars()), barsIntervalMs)
    return () => clearInterval(timer)
  }, [active])
  return (
    <span data-testid="level-bars" data-active={active} aria-hidden="true" className="flex h-4 items-end gap-0.5">
      {bars.map((height, i) => (
        <span
          key={i}
          className={cn('w-1 rounded-full transition-all', active ? 'bg-red-500' : 'bg-muted-foreground/40')}
          style={{ height }}
        />
      ))}
    </span>
  )
}

function ModelChooser({
  model,
  disabled,
  onChange,
}: {
  model: SpeechModel
  disabled: boolean
  onChange(model: SpeechModel): void
}) {
  const { t } = useTranslation(['app', 'transcription'])
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLDivElement>(null)
  useEffect(() => {
    if (!open) return
    const close = (event: MouseEvent) => {
      if (box.current && !box.current.contains(event.target as Node)) setOpen(false)
    }
    document.addEventListener('mousedown', close)
    return () => document.removeEventListener('mousedown', close)
  }, [open])
  const name = (id: SpeechModel) => t(`transcription:uploadModal.models.${id}.name`)
  return (
    <div ref={box} className="relative flex items-center gap-2">
      <span className="text-xs font-semibold tracking-wide text-muted-foreground">{t('notes.modelLabel')}</span>
      <button
        type="button"
        data-testid="model-button"
        disabled={disabled}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex items-center gap-1 rounded-md border px-2 py-1 text-xs font-medium disabled:opacity-50"
      >
        {name(model)}
        <ChevronDown aria-hidden="true" className="size-3" />
      </button>
      {open && (
        <ul role="listbox" className="absolute bottom-full left-12 z-10 mb-1 w-36 rounded-md border bg-popover p-1 shadow-md">
          {speechModels.map((id) => (
            <li key={id} role="none">
              <button
                type="button"
                role="option"
                aria-selected={id === model}
                onClick={() => {
                  onChange(id)
                  setOpen(false)
                }}
                className="flex w-full items-center justify-between rounded px-2 py-1.5 text-left text-xs hover:bg-accent"
              >
                {name(id)}
                {id === model && <Check aria-hidden="true" className="size-3" />}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  )
}

function NoteCard({ note, onCopy, onDelete }: { note: Note; onCopy(): void; onDelete(): void }) {
  const { t } = useTranslation(['app', 'transcription'])
  const badge = modelBadge(note.model)
  return (
    <li data-testid="note-card" data-note-id={note.id} className="flex flex-col gap-3 rounded-2xl border bg-card p-4">
      <div className="flex items-center gap-2">
        <span
          data-testid="note-model"
          className={cn('rounded-full px-2.5 py-0.5 text-xs font-medium', badgeColours[badge.colour])}
        >
          {t(`transcription:uploadModal.models.${badge.label}.name`)}
        </span>
        <span className="flex-1" />
        <Button variant="ghost" size="icon-sm" title={t('notes.copy')} aria-label={t('notes.copy')} onClick={onCopy}>
          <Copy aria-hidden="true" />
        </Button>
        <Button variant="ghost" size="icon-sm" title={t('notes.delete')} aria-label={t('notes.delete')} onClick={onDelete}>
          <Trash2 aria-hidden="true" />
        </Button>
      </div>
      <p data-testid="note-content" className="line-clamp-3 whitespace-pre-line text-sm">
        {note.content}
      </p>
      <p className="mt-auto flex items-center gap-1.5 text-xs text-muted-foreground">
        <Clock aria-hidden="true" className="size-3.5" />
        {note.created}
      </p>
    </li>
  )
}

export function VoiceNoteView({ activeWorkspaceId, onToast, support }: VoiceNoteViewProps) {
  const { t } = useTranslation('app')
  const [notes, setNotes] = useState<Note[]>([])
  const [text, setText] = useState('')
  const [model, setModel] = useState<SpeechModel>('base')
  const [flags, setFlags] = useState<DictationFlags>(idleFlags)
  const [audioPath, setAudioPath] = useState<string | null>(null)
  const [status, showStatus] = useStatusMessage()
  const box = useRef<HTMLTextAreaElement>(null)
  const busy = isBusy(flags)

  useEffect(() => {
    if (activeWorkspaceId === null) {
      setNotes([])
      return
    }
    let current = true
    void backendApi.listNotes(activeWorkspaceId).then((list) => {
      if (current) setNotes(list)
    })
    return () => {
      current = false
    }
  }, [activeWorkspaceId])

  useEffect(() => {
    if (!isDesktopShell()) return
    let active = true
    const stops: Unlisten[] = []
    // A line break changes nothing here: the next line's own number places its text.
    const listen = <K extends 'dictation-status' | 'dictation-text'>(
      event: K,
      handler: Parameters<typeof listenToEvent<K>>[1],
    ) =>
      listenToEvent(event, handler).then(
        (stop) => (active ? stops.push(stop) : void stop()),
        (error: unknown) => console.error(`Failed to listen to ${event}:`, error),
      )
    void listen('dictation-status', ({ payload }: { payload: DictationStatusPayload }) => {
      if (typeof payload.message === 'string') showStatus(payload.message)
      setFlags((f) => flagsAfterStatus(f, payload.status))
    })
    void listen('dictation-text', ({ payload }) => {
      setText((current) => applyLiveLine(current, payload.lineNumber, payload.text))
    })
    return () => {
      active = false
      stops.forEach((stop) => void stop())
    }
  }, [showStatus])

  // The box follows the live text to its end.
  useEffect(() => {
    if (box.current && flags.listening) box.current.scrollTop = box.current.scrollHeight
  }, [text, flags.listening])

  // When listening starts or stops, the box takes the focus with the caret at the end.
  const firstRender = useRef(true)
  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false
      return
    }
    const timer = setTimeout(() => {
      const el = box.current
      if (!el) return
      el.focus()
      el.setSelectionRange(el.value.length, el.value.length)
    }, focusDelayMs)
    return () => clearTimeout(timer)
  }, [flags.listening])

  const start = async () => {
    setFlags({ ...idleFlags, loading: true })
    showStatus(t('notes.initializing'))
    setText('')
    setAudioPath(null)
    const result = await backendApi.startDictation(model)
    if (result.success) {
      if (result.audio_path) setAudioPath(result.audio_path)
      showStatus('')
    } else if (result.error) {
      showStatus(t('notes.error', { message: result.error }))
    }
    setFlags(idleFlags)
  }

  // Finalizing shows before the stop is sent: the recording's own answer may come back
  // before the stop's, and it ends the busy state for good.
  const stop = async () => {
    setFlags((f) => ({ ...f, listening: false, finalizing: true }))
    showStatus(t('notes.finalizing'))
    try {
      await backendApi.cancelDictation()
    } catch (error) {
      showStatus(t('notes.errorStopping', { message: errorText(error) }))
    }
  }

  const save = async () => {
    const content = text.trim()
    try {
      const note = await backendApi.saveNote(content, audioPath, model)
      if (!note) return
      setNotes((list) => [note, ...list])
      setText('')
      setAudioPath(null)
      showStatus(t('notes.noteSaved'), savedMessageMs)
    } catch (error) {
      showStatus(t('notes.errorSaving', { message: errorText(error) }))
    }
  }

  const copy = async (value: string) => {
    const content = value.trim()
    if (!content) return
    try {
      await writeClipboardText(content)
      showStatus(t('notes.copied'), copiedMessageMs)
    } catch (error) {
      console.error('Failed to copy:', error)
    }
  }

  const remove = async (note: Note) => {
    if (await backendApi.deleteNote(note.id)) setNotes((list) => list.filter((n) => n.id !== note.id))
  }

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return
    event.preventDefault()
    if (flags.listening) {
      void stop()
      return
    }
    // While a recording still finishes, its recording path is not known yet.
    if (busy || !text.trim()) return
    void save()
  }

  return (
    <section data-screen="VoiceNoteView" className="flex flex-col gap-8 p-8">
      <PageHeader
        icon={<Mic aria-hidden="true" />}
        title={t('notes.title')}
        subtitle={t('notes.subtitle')}
        supportLabel={t('notes.support')}
        support={support}
        supportTexts={{ sent: t('shell.supportTicketSent'), failed: t('shell.supportTicketFailed') }}
        onToast={onToast}
      />

      <div className="rounded-2xl border bg-card p-5 shadow-sm">
        <div className="relative">
          <textarea
            ref={box}
            data-testid="dictation-box"
            value={text}
            readOnly={busy}
            placeholder={t('notes.placeholder')}
            onChange={(event) => {
              if (!busy) setText(event.target.value)
            }}
            onKeyDown={onKeyDown}
            className="h-56 w-full resize-none rounded-xl bg-muted/40 p-4 pr-28 text-base outline-none focus-visible:ring-2 focus-visible:ring-ring/50"
          />
          <div className="absolute right-3 top-3 flex items-center gap-3">
            <LevelBars active={flags.listening} />
            {flags.loading || flags.finalizing ? (
              <span
                data-testid="dictation-spinner"
                className="flex size-12 items-center justify-center rounded-full bg-muted"
              >
                <Loader2 aria-hidden="true" className="size-5 animate-spin" />
              </span>
            ) : flags.listening ? (
              <button
                type="button"
                data-testid="dictation-stop"
                onClick={() => void stop()}
                className="flex size-12 items-center justify-center rounded-full bg-red-600 text-white shadow hover:bg-red-700"
              >
                <Square aria-hidden="true" className="size-4 fill-current" />
              </button>
            ) : (
              <button
                type="button"
                data-testid="dictation-start"
                onClick={() => void start()}
                className="flex size-12 items-center justify-center rounded-full bg-primary text-primary-foreground shadow hover:bg-primary/90"
              >
                <Mic aria-hidden="true" className="size-5" />
              </button>
            )}
          </div>
        </div>
        <div className="mt-3 flex flex-wrap items-center gap-4">
          <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
            {t('notes.press')}
            <kbd className="rounded border bg-muted px-1.5 py-0.5 font-mono text-[11px]">{t('notes.enterKey')}</kbd>
            {t('notes.toSave')}
          </p>
          <ModelChooser model={model} disabled={busy} onChange={setModel} />
          <span className="flex-1" />
          <p data-testid="dictation-status" aria-live="polite" className="text-xs text-muted-foreground">
            {status}
          </p>
          <Button variant="outline" size="sm" data-testid="box-copy" disabled={!text} onClick={() => void copy(text)}>
            <Copy aria-hidden="true" />
            {t('notes.copy')}
          </Button>
          <Button
            variant="outline"
            size="sm"
            data-testid="box-clear"
            disabled={!text}
            onClick={() => {
              setText('')
              setAudioPath(null)
            }}
          >
            <Eraser aria-hidden="true" />
            {t('notes.clear')}
          </Button>
        </div>
      </div>

      <div className="flex flex-col gap-4">
        <div>
          <h2 className="text-lg font-semibold">{t('notes.recentTitle')}</h2>
          <p className="text-sm text-muted-foreground">{t('notes.recentSubtitle')}</p>
        </div>
        {notes.length === 0 ? (
          <div data-testid="notes-empty" className="flex flex-col items-center gap-2 rounded-2xl border border-dashed p-10 text-center">
            <Mic aria-hidden="true" className="size-8 text-muted-foreground" />
            <p className="text-sm font-medium">{t('notes.noNotes')}</p>
            <p className="text-xs text-muted-foreground">{t('notes.clickMic')}</p>
          </div>
        ) : (
          <ul className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3">
            {notes.map((note) => (
              <NoteCard key={note.id} note={note} onCopy={() => void copy(note.content)} onDelete={() => void remove(note)} />
            ))}
          </ul>
        )}
      </div>
    </section>
  )
}
