// The voice-notes page's logic without React: the live transcript the recorder's lines
// build, the page's busy flags after each status, and the model names and badges.

export const speechModels = ['base', 'small', 'fast2'] as const
export type SpeechModel = (typeof speechModels)[number]

export function isSpeechModel(model: unknown): model is SpeechModel {
  return typeof model === 'string' && (speechModels as readonly string[]).includes(model)
}

/**
 * The box's text after the recorder replaced one line: lines counted from 0, empty lines
 * added until that one exists, and the whole trimmed. Without a text or a usable line
 * number nothing changes.
 */
export function applyLiveLine(text: string, lineNumber: unknown, line: unknown): string {
  if (typeof line !== 'string' || line === '') return text
  if (typeof lineNumber !== 'number' || !Number.isInteger(lineNumber) || lineNumber < 0) return text
  const lines = text.split('\n')
  while (lines.length <= lineNumber) lines.push('')
  lines[lineNumber] = line
  return lines.join('\n').trim()
}

export interface DictationFlags {
  loading: boolean
  listening: boolean
  finalizing: boolean
}

export const idleFlags: DictationFlags = { loading: false, listening: false, finalizing: false }

export function isBusy(flags: DictationFlags): boolean {
  return flags.loading || flags.listening || flags.finalizing
}

/** The flags after a `dictation-status` event; other statuses change nothing. */
export function flagsAfterStatus(flags: DictationFlags, status: unknown): DictationFlags {
  switch (status) {
    case 'loading':
      return { ...flags, loading: true, listening: false }
    case 'ready':
      return { ...flags, loading: false }
    case 'listening':
      return { loading: false, listening: true, finalizing: false }
    case 'stopping':
    case 'finalizing':
      return { ...flags, listening: false, finalizing: true }
    case 'complete':
    case 'error':
      return idleFlags
    default:
      return flags
  }
}

export type BadgeColour = 'blue' | 'purple' | 'green'

/** A note's model badge: its name's model and colour; an unknown id reads "Standard" on blue. */
export function modelBadge(model: string | null | undefined): { label: SpeechModel; colour: BadgeColour } {
  switch (model) {
    case 'base':
      return { label: 'base', colour: 'blue' }
    case 'small':
      return { label: 'small', colour: 'purple' }
    case 'fast2':
      return { label: 'fast2', colour: 'green' }
    default:
      return { label: 'small', colour: 'blue' }
  }
}

/** Five bar heights in pixels, each 6 to 16; random() answers 0 to 1. */
export function levelBars(random: () => number = Math.random): number[] {
  return Array.from({ length: 5 }, () => 6 + Math.round(random() * 10))
}

/** The bars when nothing is heard. */
export const stillBars = [6, 10, 14, 10, 6]
