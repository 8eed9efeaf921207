import { displayedPicture, overlayGeometry } from './overlay'

describe('the displayed picture', () => {
  it.each([
    ['a wider area: bars left and right', 1000, 400, 16 / 9, { left: (1000 - 400 * (16 / 9)) / 2, top: 0, width: 400 * (16 / 9), height: 400 }],
    ['a taller area: bars above and below', 800, 600, 16 / 9, { left: 0, top: 75, width: 800, height: 450 }],
    ['an exact fit', 640, 480, 4 / 3, { left: 0, top: 0, width: 640, height: 480 }],
    ['an unknown aspect fills the area', 640, 360, 0, { left: 0, top: 0, width: 640, height: 360 }],
  ])('%s', (_name, width, height, aspect, rect) => {
    const picture = displayedPicture(width, height, aspect)
    for (const key of ['left', 'top', 'width', 'height'] as const) expect(picture[key]).toBeCloseTo(rect[key])
  })
})

describe('the caption box follows the burn-in', () => {
  // An 800 × 600 area showing a 16:9 video: a picture of 800 × 450 with 75 px bars.
  const area = { width: 800, height: 600 }
  const picture = displayedPicture(area.width, area.height, 16 / 9)
  const scale = 450 / 288

  it.each([
    ['top', { top: 75 + 30 * scale }],
    ['bottom', { bottom: 75 + 30 * scale }],
    ['middle', { middle: 300 }],
  ] as const)('%s sits at the margin the script gives, inside the picture', (position, vertical) => {
    const box = overlayGeometry(area.height, picture, position, 24)
    const [key, value] = Object.entries(vertical)[0]
    expect(Object.keys(box.vertical)).toEqual([key])
    expect((box.vertical as Record<string, number>)[key]).toBeCloseTo(value)
  })

  it('scales the font by the picture height, wraps inside the side margins and centres the box', () => {
    const box = overlayGeometry(area.height, picture, 'bottom', 24)
    expect(box.fontPx).toBeCloseTo(24 * scale)
    expect(box.maxWidth).toBeCloseTo(800 * (364 / 384))
    expect(box.centreX).toBe(400)
    // A pillarboxed picture: the box is centred on the picture, which is the area's centre.
    const narrow = displayedPicture(1200, 450, 4 / 3)
    expect(overlayGeometry(450, narrow, 'top', 48)).toMatchObject({ fontPx: 48 * (450 / 288), centreX: 600 })
  })
})
