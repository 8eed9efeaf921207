// The transcript view's player: clock text, the segment under the play head, when to
// scroll to it, and the volume with its mute memory.
import type { TranscriptParagraph } from './format'

/** MM:SS with the minutes unbounded. */
export function formatClock(seconds: number): string {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0
  const pad = (n: number) => String(n).padStart(2, '0')
  return `${pad(Math.floor(whole / 60))}:${pad(whole % 60)}`
}

/** The last segment starting at or before the time; before the first start, the first. */
export function activeSegmentId(paragraphs: TranscriptParagraph[], time: number): string | null {
  let active: string | null = null
  for (const paragraph of paragraphs) {
    for (const segment of paragraph.segments) {
      if (active === null || segment.timeInSeconds <= time) active = segment.id
      else return active
    }
  }
  return active
}

export function clampTime(time: number, duration: number): number {
  const upper = Number.isFinite(duration) && duration > 0 ? duration : Number.POSITIVE_INFINITY
  return Math.min(Math.max(0, time), upper)
}

export interface FollowGeometry {
  /** Distance of the group's top from the panel's visible top, in px. */
  offset: number
  groupHeight: number
  panelHeight: number
  scrollTop: number
}

const edgeMargin = 80

/** The scroll position that puts the group in the panel's middle, or null to stay. */
export function followScrollTop(g: FollowGeometry, seekRequested: boolean, playing: boolean): number | null {
  const middle = g.scrollTop + g.offset - (g.panelHeight - g.groupHeight) / 2
  if (seekRequested) return middle
  if (!playing) return null
  const nearEdge = g.offset < edgeMargin || g.offset + g.groupHeight > g.panelHeight - edgeMargin
  return nearEdge ? middle : null
}

export interface VolumeState {
  volume: number
  muted: boolean
  /** The volume to restore on unmute. */
  before: number
}

export const initialVolume: VolumeState = { volume: 1, muted: false, before: 1 }

export function toggleMute(state: VolumeState): VolumeState {
  if (state.muted) return { volume: state.before, muted: false, before: state.before }
  return { volume: 0, muted: true, before: state.volume }
}

export function slideVolume(state: VolumeState, volume: number): VolumeState {
  return { ...state, volume, muted: volume === 0 }
}

export function showsMuted(state: VolumeState): boolean {
  return state.muted || state.volume === 0
}
