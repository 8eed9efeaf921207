// The generator page's choices, the request they make, and what its rows show.
import type { SubtitleRequestOptions, SubtitleRow } from '../queue/records'
import { displayNameOf, fileNameOf } from '../transcription/uploadRequest'
import { statusBadge } from '../library/rows'

export const subtitleLanguages = ['en', 'es', 'fr', 'de', 'it', 'pt', 'ja', 'ko', 'zh'] as const
export const subtitleModels = ['base', 'small', 'fast2'] as const
export type SubtitleModel = (typeof subtitleModels)[number]

export const maxWordsRange = { min: 5, max: 30, step: 1 } as const
export const maxDurationRange = { min: 1.5, max: 10, step: 0.5 } as const

export interface GeneratorChoices {
  /** "auto" or one of `subtitleLanguages`. */
  language: string
  model: SubtitleModel
  maxWords: number
  maxDuration: number
}

export const defaultGeneratorChoices: GeneratorChoices = { language: 'auto', model: 'base', maxWords: 12, maxDuration: 3.5 }

/** What the page hands the frame: no language for automatic detection. */
export function buildSubtitleRequest(choices: GeneratorChoices): SubtitleRequestOptions {
  const options: SubtitleRequestOptions = {
    model: choices.model,
    maxWordsPerSegment: choices.maxWords,
    maxSegmentDuration: choices.maxDuration,
  }
  if (choices.language !== 'auto') options.language = choices.language
  return options
}

/** The row's name for a chosen video: its file name ("video" when empty) without the extension. */
export function videoDisplayName(path: string): string {
  return displayNameOf(fileNameOf(path) || 'video')
}

/** The extension of a path's file name in lower case, or "" without one. */
export function videoExtension(path: string | undefined): string {
  const name = fileNameOf(path ?? '')
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

const videoTypes = new Set(['mp4', 'webm', 'mkv', 'avi', 'mov', 'm4v'])

/**
 * Key under `app:subtitles.generator` of a row's type text. The row's name has lost its
 * extension, so the type comes from the video file.
 */
export function videoTypeKey(videoPath: string | undefined): string {
  const ext = videoExtension(videoPath)
  return videoTypes.has(ext) ? `types.${ext}` : 'videoFile'
}

/** Key under `app:dashboard.mode` of a model's display name. */
export function modelNameKey(model: string | undefined): 'rapid' | 'standard' | 'precision' {
  return model === 'base' ? 'rapid' : model === 'fast2' ? 'precision' : 'standard'
}

export type SubtitleBadge =
  | { kind: 'completed' | 'queued' | 'failed' | 'inProgress' }
  | { kind: 'processing'; percent: number }
  | { kind: 'text'; text: string }

export function subtitleBadge(row: Pick<SubtitleRow, 'status' | 'progress' | 'progressText'>): SubtitleBadge {
  const badge = statusBadge(row, 'allFiles')
  switch (badge.kind) {
    case 'transcribing':
      return { kind: 'processing', percent: badge.percent }
    case 'progress':
      return badge.text === null ? { kind: 'inProgress' } : { kind: 'text', text: badge.text }
    default:
      return badge
  }
}
