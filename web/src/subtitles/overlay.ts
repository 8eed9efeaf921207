// Where the current line is drawn over the playing video. The preview copies the burn-in:
// the host writes its subtitle script with these dimensions and margins, and the renderer
// scales every size and margin of the script by the picture's height over its height.
import { marginByPosition, type SubtitlePosition } from './style'

/** The burn-in script's canvas (host/subtitles/burn_in.cpp writes the same). */
export const SCRIPT_WIDTH = 384
export const SCRIPT_HEIGHT = 288
/** Left and right margins of the script's style, in script units. */
export const SCRIPT_SIDE_MARGIN = 10

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

/**
 * The picture inside the player area for a video of aspect ratio `aspect` (width over
 * height): it fills the height when the area is wider than the video, else the width,
 * with equal bars on the two free sides.
 */
export function displayedPicture(areaWidth: number, areaHeight: number, aspect: number): Rect {
  if (!(aspect > 0) || !(areaWidth > 0) || !(areaHeight > 0))
    return { left: 0, top: 0, width: Math.max(0, areaWidth), height: Math.max(0, areaHeight) }
  if (areaWidth / areaHeight > aspect) {
    const width = areaHeight * aspect
    return { left: (areaWidth - width) / 2, top: 0, width, height: areaHeight }
  }
  const height = areaWidth / aspect
  return { left: 0, top: (areaHeight - height) / 2, width: areaWidth, height }
}

export interface OverlayGeometry {
  /** The glyphs' em: the host scales the burned font to draw the same. */
  fontPx: number
  /** Where the box's horizontal centre lies, from the area's left edge. */
  centreX: number
  maxWidth: number
  /** Distance of the box's top (top), bottom (bottom) or centre (middle) from its edge. */
  vertical: { top: number } | { bottom: number } | { middle: number }
}

export function overlayGeometry(
  areaHeight: number,
  picture: Rect,
  position: SubtitlePosition,
  fontSize: number,
): OverlayGeometry {
  const scale = picture.height / SCRIPT_HEIGHT
  const margin = marginByPosition[position] * scale
  const pictureBottom = areaHeight - picture.top - picture.height
  const vertical =
    position === 'top'
      ? { top: picture.top + margin }
      : position === 'bottom'
        ? { bottom: pictureBottom + margin }
        : { middle: picture.top + picture.height / 2 }
  return {
    fontPx: fontSize * scale,
    centreX: picture.left + picture.width / 2,
    maxWidth: picture.width * (1 - (2 * SCRIPT_SIDE_MARGIN) / SCRIPT_WIDTH),
    vertical,
  }
}
