// The upload dialog's choices and the transcription request they make.
import type { TranscriptionOptions } from '../bridge/types'

/** What the dialog hands on; the queue adds the compute device and the token. */
export type UploadRequest = Omit<TranscriptionOptions, 'force_cpu' | 'hf_token'>

export const uploadLanguages = ['auto', 'en', 'es', 'fr', 'de', 'it', 'pt', 'ru', 'zh', 'ja', 'ko', 'ar', 'hi', 'ur'] as const
export const uploadModels = ['base', 'small', 'fast2'] as const
export const diarizationModes = ['accurate', 'fast'] as const

export type UploadModel = (typeof uploadModels)[number]
export type DiarizationMode = (typeof diarizationModes)[number]

export interface UploadChoices {
  language: string
  model: UploadModel
  speakerIdentification: boolean
  /** The speakers field as typed. */
  speakersText: string
  diarizationMode: DiarizationMode
}

export const defaultChoices: UploadChoices = {
  language: 'auto',
  model: 'base',
  speakerIdentification: false,
  speakersText: '2',
  diarizationMode: 'fast',
}

export const speakerRange = { min: 1, max: 10 } as const

/** The typed number of speakers: empty, 0 and text that is no number give 1; others stand as typed. */
export function parseSpeakers(text: string): number {
  const value = Number.parseInt(text.trim(), 10)
  return Number.isNaN(value) || value === 0 ? 1 : value
}

export function buildUploadRequest(audioPath: string, choices: UploadChoices): UploadRequest {
  const request: UploadRequest = {
    audio_path: audioPath,
    model: choices.model,
    enable_diarization: choices.speakerIdentification,
  }
  if (choices.language !== 'auto') request.language = choices.language
  if (choices.speakerIdentification) {
    request.num_speakers = parseSpeakers(choices.speakersText)
    request.diarization_mode = choices.diarizationMode
  }
  return request
}

/** The text after the last "/" or "\" (the whole path without one). */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
}

/** The file name without its last extension: a final "." and characters other than "/" and ".". */
export function displayNameOf(fileName: string): string {
  return fileName.replace(/\.[^/.]+$/, '')
}
