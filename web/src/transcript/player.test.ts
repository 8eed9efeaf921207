import { formatTranscriptTime, type TranscriptParagraph } from './format'
import {
  activeSegmentId, clampTime, followScrollTop, formatClock, initialVolume, showsMuted, slideVolume, toggleMute,
} from './player'

const para = (starts: number[], from: number): TranscriptParagraph => ({
  speaker: '',
  segments: starts.map((s, i) => ({ id: `s${from + i}`, time: formatTranscriptTime(`0:0:${s}`), text: 'x', timeInSeconds: s })),
})

describe('player', () => {
  it.each([
    [0, '00:00'], [59.9, '00:59'], [61, '01:01'], [6000, '100:00'], [Number.NaN, '00:00'], [-3, '00:00'],
  ])('clock of %f is %s', (seconds, text) => expect(formatClock(seconds)).toBe(text))

  it.each([
    [0, 's0'], [4.9, 's0'], [5, 's1'], [12, 's2'], [1000, 's3'],
  ])('at %f s the active segment is %s', (time, id) => {
    // s0 starts at 2 s: earlier times still highlight it.
    expect(activeSegmentId([para([2, 5], 0), para([12, 30], 2)], time)).toBe(id)
  })

  it('has no active segment without segments', () => expect(activeSegmentId([], 3)).toBeNull())

  it.each([
    [-4, 100, 0], [50, 40, 40], [12, Number.NaN, 12],
  ])('clamps %f within %f to %f', (time, duration, expected) => expect(clampTime(time, duration)).toBe(expected))

  it.each<[string, number, boolean, boolean, number | null]>([
    ['a seek centres the group wherever it is', 200, true, false, 1000 + 200 - 200],
    ['while playing, a group near the bottom is centred', 350, false, true, 1000 + 350 - 200],
    ['while playing, a group above the panel is centred', -300, false, true, 1000 - 300 - 200],
    ['while playing, a group well inside stays', 200, false, true, null],
    ['paused, nothing follows', 350, false, false, null],
  ])('%s', (_, offset, seek, playing, expected) => {
    // Panel 440 px high, group 40 px: the middle is at offset 200.
    expect(followScrollTop({ offset, groupHeight: 40, panelHeight: 440, scrollTop: 1000 }, seek, playing)).toBe(expected)
  })

  it('remembers the volume across mute and the slider', () => {
    const half = slideVolume(initialVolume, 0.5)
    const muted = toggleMute(half)
    expect(muted).toEqual({ volume: 0, muted: true, before: 0.5 })
    expect(toggleMute(muted)).toEqual({ volume: 0.5, muted: false, before: 0.5 })
    expect(slideVolume(muted, 0.3)).toMatchObject({ volume: 0.3, muted: false })
    const zero = slideVolume(half, 0)
    expect(zero.muted && showsMuted(zero)).toBe(true)
  })
})
