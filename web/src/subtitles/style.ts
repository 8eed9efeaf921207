// How burned-in and previewed subtitles look: the style record, its presets, the colour
// texts the controls produce and the FFmpeg style text the export sends.

export type SubtitlePosition = 'bottom' | 'middle' | 'top'
export type SubtitleAlignment = 'left' | 'center' | 'right'

export const SUBTITLE_FONTS = ['Arial', 'Open Sans', 'Roboto', 'Inter', 'Montserrat', 'Helvetica'] as const
export type SubtitleFont = (typeof SUBTITLE_FONTS)[number]

export interface SubtitleStyle {
  position: SubtitlePosition
  alignment: SubtitleAlignment
  fontFamily: SubtitleFont
  fontSize: number
  fontColor: string
  /** "transparent" or an rgba text. */
  backgroundColor: string
}

export const DEFAULT_SUBTITLE_STYLE: SubtitleStyle = {
  position: 'bottom',
  alignment: 'center',
  fontFamily: 'Arial',
  fontSize: 24,
  fontColor: '#FFFFFF',
  backgroundColor: 'rgba(0,0,0,0.75)',
}

/** The controls kept beside the record: the background picker's colour and the opacity. */
export interface BackgroundControls {
  /** "#" and six hexadecimal digits. */
  color: string
  /** 0 to 100. */
  opacity: number
  preset: SubtitlePresetId
}

export const DEFAULT_BACKGROUND: BackgroundControls = { color: '#000000', opacity: 75, preset: 'classic' }

export type SubtitlePresetId = 'classic' | 'purple-bg' | 'blue-bg' | 'clean' | 'purple-glow' | 'blue-glow'

export interface SubtitlePreset {
  id: SubtitlePresetId
  previewStyle: { color: string; background: string | null }
}

export const SUBTITLE_STYLE_PRESETS: readonly SubtitlePreset[] = [
  { id: 'classic', previewStyle: { color: 'white', background: 'rgba(0,0,0,0.75)' } },
  { id: 'purple-bg', previewStyle: { color: 'white', background: 'rgba(128,0,128,0.85)' } },
  { id: 'blue-bg', previewStyle: { color: 'white', background: 'rgba(0,85,170,0.85)' } },
  { id: 'clean', previewStyle: { color: 'white', background: null } },
  { id: 'purple-glow', previewStyle: { color: '#FF00FF', background: null } },
  { id: 'blue-glow', previewStyle: { color: '#00AAFF', background: null } },
]

export const MIN_FONT_SIZE = 12
export const MAX_FONT_SIZE = 48
const FONT_STEP = 2

export interface ParsedColour {
  r: number
  g: number
  b: number
  a: number
}

const num = String.raw`\s*(-?\d+(?:\.\d+)?|-?\.\d+)\s*`
const rgbaPattern = new RegExp(`^rgba\\(${num},${num},${num},${num}\\)$`, 'i')
const rgbPattern = new RegExp(`^rgb\\(${num},${num},${num}\\)$`, 'i')

/** An "rgba(r, g, b, a)" or "rgb(r, g, b)" text; anything else (also "transparent") has none. */
export function parseColour(text: string): ParsedColour | null {
  const rgba = rgbaPattern.exec(text)
  if (rgba) return { r: Number(rgba[1]), g: Number(rgba[2]), b: Number(rgba[3]), a: Number(rgba[4]) }
  const rgb = rgbPattern.exec(text)
  if (rgb) return { r: Number(rgb[1]), g: Number(rgb[2]), b: Number(rgb[3]), a: 1 }
  return null
}

const hexPair = (value: number) =>
  Math.min(255, Math.max(0, Math.round(value))).toString(16).padStart(2, '0')

/** "#rrggbb" in lower case, each part clamped to 0-255. */
export function colourToHex({ r, g, b }: ParsedColour): string {
  return `#${hexPair(r)}${hexPair(g)}${hexPair(b)}`
}

const sixHex = /^[0-9a-f]{6}$/i

function hexParts(hex: string): [number, number, number] | null {
  const digits = hex.replace('#', '').slice(0, 6)
  if (!sixHex.test(digits)) return null
  return [0, 2, 4].map((at) => parseInt(digits.slice(at, at + 2), 16)) as [number, number, number]
}

function rgbaText(hex: string, alpha: number): string {
  const [r, g, b] = hexParts(hex) ?? [0, 0, 0]
  return `rgba(${r},${g},${b},${alpha})`
}

// ----- what the controls change -----

export const nextPosition = (p: SubtitlePosition): SubtitlePosition =>
  p === 'bottom' ? 'middle' : p === 'middle' ? 'top' : 'bottom'

export const nextAlignment = (a: SubtitleAlignment): SubtitleAlignment =>
  a === 'left' ? 'center' : a === 'center' ? 'right' : 'left'

export function stepFontSize(size: number, direction: 1 | -1): number {
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size + direction * FONT_STEP))
}

export interface StyleState {
  style: SubtitleStyle
  background: BackgroundControls
}

export function pickBackgroundColour(state: StyleState, color: string): StyleState {
  return {
    style: { ...state.style, backgroundColor: rgbaText(color, state.background.opacity / 100) },
    background: { ...state.background, color },
  }
}

export function clearBackground(state: StyleState): StyleState {
  return { ...state, style: { ...state.style, backgroundColor: 'transparent' } }
}

export function setOpacity(state: StyleState, opacity: number): StyleState {
  const background = { ...state.background, opacity }
  if (opacity === 0) return { style: { ...state.style, backgroundColor: 'transparent' }, background }
  const parsed = parseColour(state.style.backgroundColor)
  const alpha = opacity / 100
  const backgroundColor = parsed
    ? `rgba(${parsed.r},${parsed.g},${parsed.b},${alpha})`
    : rgbaText(state.background.color, alpha)
  return { style: { ...state.style, backgroundColor }, background }
}

/** A preset changes the colours only; font, size, position and alignment stay. */
export function applyPreset(state: StyleState, preset: SubtitlePreset): StyleState {
  const backgroundColor = preset.previewStyle.background ?? 'transparent'
  const style = { ...state.style, fontColor: preset.previewStyle.color, backgroundColor }
  const parsed = parseColour(backgroundColor)
  const background: BackgroundControls = parsed
    ? { color: colourToHex(parsed), opacity: Math.round(parsed.a * 100), preset: preset.id }
    : { ...state.background, opacity: 0, preset: preset.id }
  return { style, background }
}

// ----- the FFmpeg style text -----

const twoHex = (value: number) => hexPair(value).toUpperCase()
/** 255 − alpha × 255, halves rounded up: the style text counts transparency, not opacity. */
const transparency = (alpha: number) => twoHex(Math.floor(255 - alpha * 255 + 0.5))

function primaryColour(fontColor: string): string {
  const digits = fontColor.replace('#', '').slice(0, 6)
  if (digits.length !== 6) return '&H00FFFFFF'
  return `&H00${digits.slice(4, 6)}${digits.slice(2, 4)}${digits.slice(0, 2)}`.toUpperCase()
}

function backColour(style: SubtitleStyle, background: BackgroundControls): string {
  if (style.backgroundColor === 'transparent') return '&HFF000000'
  const parsed = parseColour(style.backgroundColor)
  if (parsed) return `&H${transparency(parsed.a)}${twoHex(parsed.b)}${twoHex(parsed.g)}${twoHex(parsed.r)}`
  const parts = hexParts(background.color)
  if (!parts || background.color.replace('#', '').length !== 6) return '&H80000000'
  const [r, g, b] = parts
  return `&H${transparency(background.opacity / 100)}${twoHex(b)}${twoHex(g)}${twoHex(r)}`
}

export const alignmentByPosition: Record<SubtitlePosition, number> = { top: 8, middle: 5, bottom: 2 }
export const marginByPosition: Record<SubtitlePosition, number> = { top: 30, middle: 0, bottom: 30 }

/**
 * The burn-in's style text. Burned-in subtitles are always centred horizontally, so the
 * alignment control plays no part here.
 */
export function buildSubtitleForceStyle(style: SubtitleStyle, background: BackgroundControls): string {
  return [
    `FontName=${style.fontFamily}`,
    `Fontsize=${style.fontSize}`,
    `PrimaryColour=${primaryColour(style.fontColor)}`,
    `BackColour=${backColour(style, background)}`,
    'BorderStyle=4',
    'Outline=0',
    'Shadow=0',
    `Alignment=${alignmentByPosition[style.position]}`,
    `MarginV=${marginByPosition[style.position]}`,
  ].join(',')
}
