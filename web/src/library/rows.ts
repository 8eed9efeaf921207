// What the library pages show for a row: badges, type texts, the menu, search and order.
import type { FileItem, RowStatus, SubtitleRow } from './records'

export type LibraryPage = 'dashboard' | 'allFiles'
export type FileFilter = 'all' | 'transcriptions' | 'subtitles'

/** The text after the last "." (the whole name without one), in lower case. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase()
}

const dashboardVideo = new Set(['mp4', 'mov', 'avi', 'mkv', 'webm'])

/** Key under `app:dashboard.fileType`. */
export function dashboardFileType(name: string): 'video' | 'audio' {
  return dashboardVideo.has(extensionOf(name)) ? 'video' : 'audio'
}

const typeByExtension: Record<string, 'audio' | 'video' | 'document'> = {
  mp3: 'audio', wav: 'audio', m4a: 'audio', aac: 'audio', ogg: 'audio', flac: 'audio', wma: 'audio',
  mp4: 'video', mov: 'video', avi: 'video', mkv: 'video', webm: 'video', wmv: 'video',
  txt: 'document', doc: 'document', docx: 'document', pdf: 'document',
}

/** Key under `app:files.types` for a transcription row. */
export function fileTypeKey(name: string): 'audio' | 'video' | 'document' | 'file' {
  return Object.hasOwn(typeByExtension, extensionOf(name)) ? typeByExtension[extensionOf(name)] : 'file'
}

export type ModeBadge = 'standard' | 'precision' | 'rapid'

// Listed rows carry the host's mode ("Standard", "Precision", "Rapid"); job rows only a model id.
export function modeBadge(row: { mode?: string | null; model?: string | null }): ModeBadge {
  const value = (row.mode || row.model || '').toLowerCase()
  if (value === 'small' || value === 'balanced' || value === 'standard') return 'standard'
  if (value.includes('large') || value === 'accurate' || value === 'precision' || value === 'fast2') return 'precision'
  if (value.includes('int8') || value.includes('fast') || value === 'fastest' || value === 'base' || value === 'rapid')
    return 'rapid'
  return 'standard'
}

export type StatusBadge =
  | { kind: 'completed' | 'queued' | 'failed' }
  | { kind: 'transcribing'; percent: number }
  | { kind: 'progress'; text: string | null }

// The two pages recognise the running text differently: the dashboard in any letter case.
export function statusBadge(
  row: { status: RowStatus; progress?: number; progressText?: string },
  page: LibraryPage,
): StatusBadge {
  switch (row.status) {
    case 'completed':
    case 'queued':
    case 'failed':
      return { kind: row.status }
    default: {
      const text = row.progressText ?? ''
      const transcribing = page === 'dashboard' ? text.toLowerCase().includes('transcrib') : text.includes('Transcribing')
      if (transcribing) return { kind: 'transcribing', percent: row.progress ?? 0 }
      return { kind: 'progress', text: text === '' ? null : text }
    }
  }
}

export type MenuEntry = 'removeFromQueue' | 'stopAndRemove' | 'edit' | 'rename' | 'separator' | 'delete'

export function rowMenuEntries(kind: 'transcription' | 'subtitle', status: RowStatus): MenuEntry[] {
  if (kind === 'subtitle') return ['edit', 'separator', 'delete']
  if (status === 'queued') return ['removeFromQueue']
  if (status === 'processing') return ['stopAndRemove']
  return ['edit', 'rename', 'separator', 'delete']
}

export function matchesSearch(name: string, search: string): boolean {
  return name.toLowerCase().includes(search.toLowerCase())
}

export const recentRowCount = 5

/** The first rows matching the search; it stops at the last one it needs, big library or not. */
export function recentRows<T extends { name: string }>(rows: readonly T[], search: string): T[] {
  if (search === '') return rows.slice(0, recentRowCount)
  const found: T[] = []
  for (const row of rows) {
    if (found.length === recentRowCount) break
    if (matchesSearch(row.name, search)) found.push(row)
  }
  return found
}

// ----- dates -----

const monthNames = [
  'january', 'february', 'march', 'april', 'may', 'june',
  'july', 'august', 'september', 'october', 'november', 'december',
]
const months = monthNames.map((name) => name.slice(0, 3))

function daysIn(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28
  return [4, 6, 9, 11].includes(month) ? 30 : 31
}

function stamp(y: number, mo: number, d: number, h = 0, mi = 0, s = 0): number | null {
  if (mo < 1 || mo > 12 || d < 1 || d > daysIn(y, mo) || h > 23 || mi > 59 || s > 59) return null
  return ((((y * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + s
}

const monthDayYear = /^([A-Za-z]{3,9})\.? (\d{1,2}), (\d{4})(?:,? (\d{1,2}):(\d{2})(?::(\d{2}))?)?$/
const isoDate = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?(?:Z|[+-]\d{2}:?\d{2})?$/

// Reads the texts the application writes ("Mar 07, 2025", "Jan 5, 2025, 14:03:07") and ISO
// dates, field by field and as written: Date.parse reads such texts differently in each
// web engine. Answers a number that orders like the time, or null.
function readDate(text: string): number | null {
  const named = monthDayYear.exec(text)
  if (named) {
    const word = named[1].toLowerCase()
    const month = months.indexOf(word.slice(0, 3)) + 1
    if (month === 0 || (word.length > 3 && !monthNames[month - 1].startsWith(word))) return null
    const [h, mi, s] = [named[4], named[5], named[6]].map((part) => Number(part ?? 0))
    return stamp(Number(named[3]), month, Number(named[2]), h, mi, s)
  }
  const iso = isoDate.exec(text)
  if (iso) {
    const [y, mo, d, h, mi, s] = iso.slice(1, 7).map((part) => Number(part ?? 0))
    return stamp(y, mo, d, h, mi, s)
  }
  return null
}

/**
 * A row's `created` text as an orderable time. A text that does not read as it stands but
 * splits at ", " into three or more parts is read once more as the first two parts, a space
 * and the third ("Jan 5, 2025, 14:03:07" as "Jan 5, 2025 14:03:07").
 */
export function createdTime(created: string): number | null {
  const text = created.trim()
  const direct = readDate(text)
  if (direct !== null) return direct
  const parts = text.split(', ')
  return parts.length >= 3 ? readDate(`${parts[0]}, ${parts[1]} ${parts[2]}`) : null
}

/** The first run of digits of an id, without leading zeros, or null. */
function digitsOf(id: string): string | null {
  const run = /\d+/.exec(id)
  return run ? run[0].replace(/^0+(?=\d)/, '') : null
}

function compareDigits(a: string | null, b: string | null): number {
  if (a === b) return 0
  if (a === null) return -1
  if (b === null) return 1
  return a.length !== b.length ? a.length - b.length : a < b ? -1 : 1
}

const collator = new Intl.Collator()

export interface SortableRow {
  id: string
  name: string
  created: string
}

interface SortKey {
  time: number | null
  digits: string | null
  name: string
}

const sortKey = (row: SortableRow): SortKey => ({ time: createdTime(row.created), digits: digitsOf(row.id), name: row.name })

function compareKeys(a: SortKey, b: SortKey): number {
  if (a.time !== b.time) {
    if (a.time === null) return 1
    if (b.time === null) return -1
    return b.time - a.time
  }
  const byId = compareDigits(b.digits, a.digits)
  return byId !== 0 ? byId : collator.compare(a.name, b.name)
}

/**
 * Newest first: a later date, then the larger item id, then names in alphabetical order.
 * A date that does not read counts as older than every date that does.
 */
export function compareNewestFirst(a: SortableRow, b: SortableRow): number {
  return compareKeys(sortKey(a), sortKey(b))
}

/** The rows newest first; each row's date is read once, not at every comparison. */
export function sortNewestFirst<T>(rows: readonly T[], sortable: (row: T) => SortableRow): T[] {
  const keyed = rows.map((row) => ({ row, key: sortKey(sortable(row)) }))
  keyed.sort((a, b) => compareKeys(a.key, b.key))
  return keyed.map((entry) => entry.row)
}

export type ListRow =
  | { kind: 'transcription'; key: string; row: FileItem }
  | { kind: 'subtitle'; key: string; row: SubtitleRow }

/** The All Files table: filter (transcriptions before subtitles), search, then newest first. */
export function allFilesRows(
  files: readonly FileItem[],
  subtitles: readonly SubtitleRow[],
  filter: FileFilter,
  search: string,
): ListRow[] {
  const rows: ListRow[] = [
    ...(filter === 'subtitles' ? [] : files.map((row) => ({ kind: 'transcription' as const, key: `transcription-${row.id}`, row }))),
    ...(filter === 'transcriptions' ? [] : subtitles.map((row) => ({ kind: 'subtitle' as const, key: `subtitle-${row.id}`, row }))),
  ]
  const needle = search.toLowerCase()
  return sortNewestFirst(
    needle ? rows.filter((entry) => entry.row.name.toLowerCase().includes(needle)) : rows,
    (entry) => entry.row,
  )
}

/** A subtitle row in the table: "--:--" without a duration, its model as the mode. */
export function subtitleDuration(row: SubtitleRow): string {
  return row.duration || '--:--'
}
