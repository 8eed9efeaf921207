import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { cn } from '../kit/cn'
import { formatLineTime, parseLineTime, type SubtitleLine } from './lines'

// Shows what the user types while focused; leaving (or Enter) commits it, unless the
// text is still the one the field showed on entering.
export function TimeField({ value, label, onCommit }: { value: number; label: string; onCommit(seconds: number): void }) {
  const [typed, setTyped] = useState<string | null>(null)
  const entered = useRef('')
  const commit = () => {
    const text = typed
    setTyped(null)
    if (text === null || text === entered.current) return
    const seconds = parseLineTime(text)
    if (seconds !== null) onCommit(seconds)
  }
  return (
    <input
      aria-label={label}
      data-testid="time-field"
      className="h-7 w-24 rounded-md border bg-background px-2 text-xs tabular-nums outline-none focus-visible:ring-2 focus-visible:ring-ring"
      value={typed ?? formatLineTime(value)}
      onFocus={() => {
        entered.current = formatLineTime(value)
        setTyped(entered.current)
      }}
      onChange={(event) => setTyped(event.target.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === 'Enter') event.currentTarget.blur()
      }}
    />
  )
}

export interface SubtitleLinesProps {
  lines: SubtitleLine[]
  current: number | null
  onSeek(seconds: number): void
  onChange(index: number, change: Partial<SubtitleLine>): void
}

const longText = 90

export function SubtitleLines({ lines, current, onSeek, onChange }: SubtitleLinesProps) {
  const { t } = useTranslation('app')
  const list = useRef<HTMLDivElement>(null)

  // A current line scrolled out of sight (even partly) comes back to the middle.
  useEffect(() => {
    const box = list.current
    if (current === null || !box) return
    const row = box.querySelector<HTMLElement>(`[data-line-index="${current}"]`)
    if (!row) return
    const outer = box.getBoundingClientRect()
    const inner = row.getBoundingClientRect()
    if (inner.top < outer.top || inner.bottom > outer.bottom) row.scrollIntoView?.({ block: 'center', behavior: 'smooth' })
  }, [current])

  if (lines.length === 0)
    return <p className="p-6 text-center text-sm text-muted-foreground">{t('subtitles.editor.noSubtitles')}</p>

  return (
    <div ref={list} data-testid="subtitle-lines" className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-3">
      {lines.map((line, index) => (
        <div
          key={`${index}-${line.id}`}
          data-testid="subtitle-line"
          data-line-index={index}
          data-current={index === current || undefined}
          onClick={() => onSeek(line.startTime)}
          className={cn(
            'flex gap-3 rounded-lg border p-2 transition-colors',
            index === current ? 'border-primary bg-primary/5 ring-1 ring-primary' : 'hover:bg-muted/40',
          )}
        >
          <div className="flex flex-col gap-1">
            <TimeField
              value={line.startTime}
              label={t('subtitles.editor.startTime')}
              onCommit={(startTime) => onChange(index, { startTime })}
            />
            <TimeField value={line.endTime} label={t('subtitles.editor.endTime')} onCommit={(endTime) => onChange(index, { endTime })} />
          </div>
          <textarea
            data-testid="line-text"
            className={cn(
              'min-w-0 flex-1 resize-none rounded-md border bg-background px-2 py-1 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring',
              index === current && 'border-primary',
            )}
            rows={line.text.length > longText ? 3 : 2}
            placeholder={t('subtitles.editor.textPlaceholder')}
            value={line.text}
            onChange={(event) => onChange(index, { text: event.target.value })}
          />
        </div>
      ))}
    </div>
  )
}
