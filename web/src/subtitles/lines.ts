// The editor's lines: conversion to and from segment records, the line under the play
// head, and the two clock texts (player and time fields) with the time fields' parser.
import type { SubtitleSegmentData } from '../bridge/types'

export interface SubtitleLine {
  id: string
  startTime: number
  endTime: number
  text: string
}

export const linesFromSegments = (segments: readonly SubtitleSegmentData[]): SubtitleLine[] =>
  segments.map((s) => ({ id: s.id, startTime: s.start_time, endTime: s.end_time, text: s.text }))

export const segmentsFromLines = (lines: readonly SubtitleLine[]): SubtitleSegmentData[] =>
  lines.map((l) => ({ id: l.id, start_time: l.startTime, end_time: l.endTime, text: l.text }))

/** The first line, in list order, with start ≤ time < end; lines may overlap or leave gaps. */
export function currentLineIndex(lines: readonly SubtitleLine[], time: number): number | null {
  const index = lines.findIndex((line) => line.startTime <= time && time < line.endTime)
  return index < 0 ? null : index
}

const two = (n: number) => String(n).padStart(2, '0')

function clockParts(seconds: number) {
  const s = Number.isFinite(seconds) && seconds > 0 ? seconds : 0
  return { h: Math.floor(s / 3600), m: Math.floor((s % 3600) / 60), s: Math.floor(s % 60), whole: s }
}

/** The player's clock: HH:MM:SS from one hour on, else MM:SS. */
export function formatPlayerTime(seconds: number): string {
  const { h, m, s } = clockParts(seconds)
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`
}

/** A time field's text: HH:MM:SS from one hour on (no hundredths), else MM:SS.CC. */
export function formatLineTime(seconds: number): string {
  const { h, m, s, whole } = clockParts(seconds)
  if (h > 0) return `${two(h)}:${two(m)}:${two(s)}`
  // The hundredths are cut, not rounded (59.999 stays in its second); the small nudge keeps
  // a typed 1.15 from showing as 1.14 through its binary form.
  const hundredths = Math.min(99, Math.floor((whole - Math.floor(whole)) * 100 + 1e-6))
  return `${two(m)}:${two(s)}.${two(hundredths)}`
}

// A part reads as the decimal number at its start; anything after it is ignored.
function readPart(part: string): number | null {
  const value = Number.parseFloat(part)
  return Number.isFinite(value) ? value : null
}

/**
 * What the user typed into a time field, in seconds, or null when the input is dropped
 * and the field goes back to the time it showed. The first "," counts as the decimal
 * point. "H:M:S", "M:S" and a lone number of seconds are read; a part that holds no
 * number, or more than three parts, drop the input.
 */
export function parseLineTime(text: string): number | null {
  const parts = text.replace(',', '.').split(':')
  if (parts.length > 3) return null
  const values = parts.map(readPart)
  if (values.some((value) => value === null)) return null
  return (values as number[]).reduce((total, value) => total * 60 + value, 0)
}
