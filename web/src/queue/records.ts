// Rows of the transcription and subtitle lists, queue entries, and the small formats they show.
import type {
  SubtitleGenerationOptions,
  SubtitleGenerationResult,
  SubtitleProject,
  TranscriptionInfo,
  TranscriptionOptions,
  TranscriptionResult,
  TranslationEntry,
} from '../bridge/types'

export type {
  SubtitleGenerationOptions,
  SubtitleGenerationResult,
  SubtitleProject,
  TranscriptionInfo,
  TranscriptionOptions,
  TranscriptionResult,
  TranslationEntry,
}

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

/** What the upload and import dialogs hand over; the queue adds the device and the token. */
export type StartOptions = Omit<TranscriptionOptions, 'force_cpu' | 'hf_token'> & Partial<TranscriptionOptions>

export interface SubtitleRequestOptions {
  language?: string | null
  model: string
  maxWordsPerSegment: number
  maxSegmentDuration: number
}

export interface QueuedTranscription {
  fileId: string
  options: TranscriptionOptions
}

export interface SubtitleJob {
  projectId: string
  name: string
  path: string
  options: SubtitleRequestOptions
}

export function fileItemFromListed(entry: TranscriptionInfo): FileItem {
  return {
    id: entry.id,
    name: entry.name,
    created: entry.created,
    status: 'completed',
    service: 'Transcription',
    uploadedAt: entry.created,
    duration: entry.duration,
    model: entry.model,
    mode: entry.mode,
    transcriptPath: entry.transcriptPath,
    transcriptionId: entry.id,
    audioPath: entry.audioPath ?? undefined,
    edited: entry.edited,
    tags: entry.tags,
    translations: entry.translations ?? [],
  }
}

export function subtitleRowFromProject(project: SubtitleProject): SubtitleRow {
  return {
    id: project.id,
    name: project.name,
    created: project.created,
    status: 'completed',
    videoPath: project.video_path,
    subtitlePath: project.subtitle_path,
    duration: project.duration ?? undefined,
    model: project.model,
    language: project.language ?? undefined,
    translations: project.translations ?? [],
  }
}

const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']
const two = (n: number) => String(n).padStart(2, '0')

/** "Mar 5, 2025" in local time. */
export function formatDate(date: Date): string {
  return `${months[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}`
}

/** "Mar 5, 2025, 14:03:07" in local time, 24-hour clock. */
export function formatDateTime(date: Date): string {
  return `${formatDate(date)}, ${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
}

/** Whole seconds as MM:SS, or H:MM:SS from one hour on. */
/** H:MM:SS from an hour on, else MM:SS; a duration that is not a number shows 00:00. */
export function formatDuration(seconds: number | null | undefined): string {
  const total = typeof seconds === 'number' && Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`
}

const inFlight = (status: RowStatus) => status === 'processing' || status === 'queued'

/**
 * A reloaded list: the rows of jobs that still exist (running or waiting) and that the
 * host does not list yet stay on top in their order, then the loaded rows. A row that
 * claims to be in flight without a job behind it is dropped rather than left spinning.
 */
export function mergeReload<T extends { id: string; status: RowStatus }>(
  current: readonly T[],
  loaded: readonly T[],
  hasJob: (id: string) => boolean,
): T[] {
  const loadedIds = new Set(loaded.map((row) => row.id))
  const kept = current.filter((row) => inFlight(row.status) && hasJob(row.id) && !loadedIds.has(row.id))
  return [...kept, ...loaded]
}

export const recentFilesKey = 'brevin_recent_files'

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

/** Keeps the completed rows for browser mode. */
export function saveRecentFiles(storage: KeyValueStore | null, rows: readonly FileItem[]): void {
  if (!storage || rows.length === 0) return
  try {
    storage.setItem(recentFilesKey, JSON.stringify(rows.filter((row) => row.status === 'completed')))
  } catch (error) {
    console.error('Failed to save files to storage:', error)
  }
}

export function loadRecentFiles(storage: KeyValueStore | null): FileItem[] {
  if (!storage) return []
  try {
    const text = storage.getItem(recentFilesKey)
    if (!text) return []
    const parsed: unknown = JSON.parse(text)
    return Array.isArray(parsed) ? (parsed as FileItem[]) : []
  } catch (error) {
    console.error('Failed to load files from storage:', error)
    return []
  }
}

export function removeRecentFiles(storage: KeyValueStore | null): void {
  try {
    storage?.removeItem(recentFilesKey)
  } catch (error) {
    console.error('Failed to save files to storage:', error)
  }
}
