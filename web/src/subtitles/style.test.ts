import {
  applyPreset,
  buildSubtitleForceStyle,
  clearBackground,
  DEFAULT_BACKGROUND,
  DEFAULT_SUBTITLE_STYLE,
  parseColour,
  pickBackgroundColour,
  setOpacity,
  stepFontSize,
  SUBTITLE_STYLE_PRESETS,
  type StyleState,
  type SubtitlePosition,
} from './style'

const defaults: StyleState = { style: DEFAULT_SUBTITLE_STYLE, background: DEFAULT_BACKGROUND }
const preset = (id: string) => SUBTITLE_STYLE_PRESETS.find((p) => p.id === id)!
const forceStyle = (state: StyleState) => buildSubtitleForceStyle(state.style, state.background)
const colours = (text: string) => /PrimaryColour=([^,]+),BackColour=([^,]+)/.exec(text)!.slice(1)

describe('the burn-in style text', () => {
  it('is the documented text for the default style', () => {
    expect(forceStyle(defaults)).toBe(
      'FontName=Arial,Fontsize=24,PrimaryColour=&H00FFFFFF,BackColour=&H40000000,BorderStyle=4,Outline=0,Shadow=0,Alignment=2,MarginV=30',
    )
  })

  it.each([
    ['classic', '&H00FFFFFF', '&H40000000'],
    ['purple-bg', '&H00FFFFFF', '&H26800080'],
    ['blue-bg', '&H00FFFFFF', '&H26AA5500'],
    ['clean', '&H00FFFFFF', '&HFF000000'],
    ['purple-glow', '&H00FF00FF', '&HFF000000'],
    ['blue-glow', '&H00FFAA00', '&HFF000000'],
  ])('preset %s gives PrimaryColour %s and BackColour %s', (id, primary, back) => {
    expect(colours(forceStyle(applyPreset(defaults, preset(id))))).toEqual([primary, back])
  })

  it.each<[SubtitlePosition, string]>([
    ['top', 'Alignment=8,MarginV=30'],
    ['middle', 'Alignment=5,MarginV=0'],
    ['bottom', 'Alignment=2,MarginV=30'],
  ])('position %s ends in %s, whatever the horizontal alignment', (position, tail) => {
    for (const alignment of ['left', 'center', 'right'] as const) {
      const text = forceStyle({ ...defaults, style: { ...defaults.style, position, alignment } })
      expect(text.endsWith(`,${tail}`)).toBe(true)
    }
  })

  it.each<[string, StyleState, string]>([
    ['opacity 0', setOpacity(defaults, 0), '&HFF000000'],
    ['the None button', clearBackground(defaults), '&HFF000000'],
    ['opacity 1 on black', setOpacity(defaults, 1), '&HFC000000'],
    ['a picked background at the current opacity', pickBackgroundColour(defaults, '#336699'), '&H40996633'],
    [
      'an unreadable background falls back to the picker colour and the opacity',
      { style: { ...defaults.style, backgroundColor: 'navy' }, background: { ...DEFAULT_BACKGROUND, color: '#000080', opacity: 50 } },
      '&H80800000',
    ],
    [
      'a picker colour without six digits',
      { style: { ...defaults.style, backgroundColor: 'navy' }, background: { ...DEFAULT_BACKGROUND, color: '#fff' } },
      '&H80000000',
    ],
  ])('BackColour for %s', (_name, state, back) => {
    expect(colours(forceStyle(state))[1]).toBe(back)
  })

  it.each([
    ['#ff8800', '&H000088FF'],
    ['#FF8800', '&H000088FF'],
    ['white', '&H00FFFFFF'],
    ['#12345', '&H00FFFFFF'],
  ])('text colour %s gives PrimaryColour %s', (fontColor, primary) => {
    expect(colours(forceStyle({ ...defaults, style: { ...defaults.style, fontColor } }))[0]).toBe(primary)
  })
})

describe('colour texts', () => {
  it.each([
    ['rgba(0,0,0,0.75)', { r: 0, g: 0, b: 0, a: 0.75 }],
    ['RGBA( 128 , 0 , 128 , .85 )', { r: 128, g: 0, b: 128, a: 0.85 }],
    ['rgb(0, 85, 170)', { r: 0, g: 85, b: 170, a: 1 }],
    ['transparent', null],
    ['#000000', null],
    ['rgba(1,2,3)', null],
    ['rgb(1,2,3,4)', null],
  ])('%s reads as %o', (text, parsed) => {
    expect(parseColour(text)).toEqual(parsed)
  })
})

describe('the style controls', () => {
  it('a preset with a background sets the picker colour and the opacity; a clear one sets the opacity to 0', () => {
    const purple = applyPreset(defaults, preset('purple-bg'))
    expect(purple.background).toEqual({ color: '#800080', opacity: 85, preset: 'purple-bg' })
    expect(purple.style).toMatchObject({ fontColor: 'white', backgroundColor: 'rgba(128,0,128,0.85)', fontSize: 24, position: 'bottom' })
    const clean = applyPreset(purple, preset('clean'))
    expect(clean.background).toEqual({ color: '#800080', opacity: 0, preset: 'clean' })
    expect(clean.style.backgroundColor).toBe('transparent')
  })

  it('the opacity keeps the background colour, or takes the picker colour after None', () => {
    const blue = applyPreset(defaults, preset('blue-bg'))
    expect(setOpacity(blue, 40).style.backgroundColor).toBe('rgba(0,85,170,0.4)')
    expect(setOpacity(clearBackground(blue), 40).style.backgroundColor).toBe('rgba(0,85,170,0.4)')
    expect(clearBackground(blue).background.opacity).toBe(85)
  })

  it('the size moves in steps of 2 and stays within 12 to 48', () => {
    let size = 24
    for (let i = 0; i < 12; i++) size = stepFontSize(size, 1)
    expect(size).toBe(48)
    for (let i = 0; i < 30; i++) size = stepFontSize(size, -1)
    expect(size).toBe(12)
  })
})
