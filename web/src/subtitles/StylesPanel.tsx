import { AlignCenter, AlignLeft, AlignRight, ChevronDown, ChevronUp } from 'lucide-react'
import { useTranslation } from 'react-i18next'
import { cn } from '../kit/cn'
import {
  applyPreset,
  clearBackground,
  nextAlignment,
  nextPosition,
  pickBackgroundColour,
  setOpacity,
  stepFontSize,
  SUBTITLE_FONTS,
  SUBTITLE_STYLE_PRESETS,
  type StyleState,
  type SubtitleFont,
} from './style'

const positionMarks = { bottom: '↓', middle: '−', top: '↑' }
const alignmentIcons = { left: AlignLeft, center: AlignCenter, right: AlignRight }
const hexColour = /^#[0-9a-f]{6}$/i

export function StylesPanel({ state, onChange }: { state: StyleState; onChange(next: StyleState): void }) {
  const { t } = useTranslation('app')
  const { style, background } = state
  const AlignmentIcon = alignmentIcons[style.alignment]
  const setStyle = (change: Partial<StyleState['style']>) => onChange({ ...state, style: { ...style, ...change } })
  const tool = 'flex h-9 items-center justify-center rounded-lg border bg-background px-2 text-sm hover:bg-muted'
  const transparent = style.backgroundColor === 'transparent'

  return (
    <div data-testid="styles-panel" className="flex min-h-0 flex-1 flex-col gap-5 overflow-y-auto p-4">
      <div className="flex flex-wrap items-center gap-2">
        <button
          type="button"
          data-testid="position-button"
          className={cn(tool, 'w-9 text-base')}
          title={t('subtitles.editor.position', { position: t(`subtitles.editor.positions.${style.position}`) })}
          aria-label={t('subtitles.editor.position', { position: t(`subtitles.editor.positions.${style.position}`) })}
          onClick={() => setStyle({ position: nextPosition(style.position) })}
        >
          {positionMarks[style.position]}
        </button>
        <button
          type="button"
          className={cn(tool, 'w-9')}
          title={t('subtitles.editor.alignment', { alignment: t(`subtitles.editor.alignments.${style.alignment}`) })}
          aria-label={t('subtitles.editor.alignment', { alignment: t(`subtitles.editor.alignments.${style.alignment}`) })}
          onClick={() => setStyle({ alignment: nextAlignment(style.alignment) })}
        >
          <AlignmentIcon className="size-4" aria-hidden="true" />
        </button>
        <select
          aria-label={t('subtitles.editor.font')}
          data-testid="font-select"
          className={cn(tool, 'flex-1')}
          value={style.fontFamily}
          onChange={(event) => setStyle({ fontFamily: event.target.value as SubtitleFont })}
        >
          {SUBTITLE_FONTS.map((font) => (
            <option key={font} value={font}>
              {font}
            </option>
          ))}
        </select>
        <div className="flex items-center gap-1 rounded-lg border px-1" aria-label={t('subtitles.editor.size')}>
          <button
            type="button"
            aria-label={t('subtitles.editor.sizeUp')}
            className="rounded p-1 hover:bg-muted"
            onClick={() => setStyle({ fontSize: stepFontSize(style.fontSize, 1) })}
          >
            <ChevronUp className="size-4" aria-hidden="true" />
          </button>
          <span data-testid="font-size" className="w-7 text-center text-sm tabular-nums">
            {style.fontSize}
          </span>
          <button
            type="button"
            aria-label={t('subtitles.editor.sizeDown')}
            className="rounded p-1 hover:bg-muted"
            onClick={() => setStyle({ fontSize: stepFontSize(style.fontSize, -1) })}
          >
            <ChevronDown className="size-4" aria-hidden="true" />
          </button>
        </div>
        <label className={cn(tool, 'gap-1.5')} title={t('subtitles.editor.textColor')}>
          <input
            type="color"
            aria-label={t('subtitles.editor.textColor')}
            className="size-5 cursor-pointer border-0 bg-transparent p-0"
            value={hexColour.test(style.fontColor) ? style.fontColor.toLowerCase() : '#ffffff'}
            onChange={(event) => setStyle({ fontColor: event.target.value.toLowerCase() })}
          />
        </label>
        <label className={cn(tool, 'gap-1.5')} title={t('subtitles.editor.backgroundColor')}>
          <input
            type="color"
            aria-label={t('subtitles.editor.backgroundColor')}
            className="size-5 cursor-pointer border-0 bg-transparent p-0"
            value={hexColour.test(background.color) ? background.color.toLowerCase() : '#000000'}
            onChange={(event) => onChange(pickBackgroundColour(state, event.target.value.toLowerCase()))}
          />
        </label>
        <button
          type="button"
          aria-pressed={transparent}
          className={cn(tool, transparent && 'border-primary bg-primary/10 text-primary')}
          onClick={() => onChange(clearBackground(state))}
        >
          {t('subtitles.editor.none')}
        </button>
      </div>

      <label className="flex items-center gap-3 text-sm">
        <span className="shrink-0">{t('subtitles.editor.bgOpacity')}</span>
        <input
          type="range"
          data-testid="opacity-slider"
          className="min-w-0 flex-1"
          min={0}
          max={100}
          step={1}
          value={background.opacity}
          onChange={(event) => onChange(setOpacity(state, Number(event.target.value)))}
        />
        <span className="w-10 text-right tabular-nums">{background.opacity}%</span>
      </label>

      <div className="flex min-h-20 items-center rounded-xl bg-neutral-800 p-4" style={{ textAlign: style.alignment }}>
        <span
          data-testid="sample-text"
          className="inline-block w-full"
        >
          <span
            className="inline-block rounded px-3 py-1"
            style={{ fontFamily: style.fontFamily, fontSize: style.fontSize, color: style.fontColor, background: style.backgroundColor }}
          >
            {t('subtitles.editor.sampleText')}
          </span>
        </span>
      </div>

      <div className="flex flex-col gap-2">
        <h3 className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">{t('subtitles.editor.quickPresets')}</h3>
        <div className="grid grid-cols-3 gap-2">
          {SUBTITLE_STYLE_PRESETS.map((preset) => (
            <button
              key={preset.id}
              type="button"
              aria-pressed={background.preset === preset.id}
              className={cn(
                'flex h-12 items-center justify-center rounded-lg border bg-neutral-800 text-xs font-medium',
                background.preset === preset.id && 'ring-2 ring-primary',
              )}
              onClick={() => onChange(applyPreset(state, preset))}
            >
              <span className="rounded px-1.5 py-0.5" style={{ color: preset.previewStyle.color, background: preset.previewStyle.background ?? 'transparent' }}>
                {t(`subtitles.editor.presets.${preset.id}`)}
              </span>
            </button>
          ))}
        </div>
      </div>
    </div>
  )
}
