// The rows the library pages show. The job queue creates and updates them; the pages only
// read them and report row actions back.
import type { TranslationEntry } from '../bridge/types'

export type RowStatus = 'processing' | 'queued' | 'completed' | 'failed'

export interface FileItem {
  id: string
  name: string
  created: string
  status: RowStatus
  progress?: number
  progressText?: string
  service: 'Transcription' | 'YouTube' | 'Cloud'
  uploadedAt: string
  duration: string
  model: string
  mode?: string
  transcriptPath?: string
  transcriptionId?: string
  audioPath?: string
  edited?: boolean
  tags?: string[]
  translations?: TranslationEntry[]
  errorMessage?: string
}

export interface SubtitleRow {
  id: string
  name: string
  created: string
  status: RowStatus
  progress?: number
  progressText?: string
  videoPath?: string
  subtitlePath?: string
  duration?: string
  model?: string
  language?: string
  maxWordsPerSegment?: number
  maxSegmentDuration?: number
  translations?: TranslationEntry[]
  errorMessage?: string
}
