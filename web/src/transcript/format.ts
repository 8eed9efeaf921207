// The transcript text file: its layout, and the pure helpers that turn it
// into timed segments and paragraphs and back.

export interface TranscriptSegment {
  id: string
  /** Display time, "MM:SS" with hours folded into the minutes. */
  time: string
  text: string
  /** Whole seconds from the start. */
  timeInSeconds: number
}

export interface TranscriptParagraph {
  /** Empty when speakers are not shown. */
  speaker: string
  segments: TranscriptSegment[]
  /**
   * The file's only speaker label when it has exactly one: not shown, but
   * written back so saving never drops it.
   */
  hiddenSpeaker?: string
}

export const CONNECTIVE_WORDS: ReadonlySet<string> = new Set([
  'and', 'but', 'or', 'nor', 'so', 'yet', 'for', 'which', 'that', 'who', 'whom', 'whose', 'where', 'when',
  'while', 'because', 'since', 'although', 'though', 'if', 'unless', 'until', 'however', 'therefore', 'thus',
  'hence', 'then', 'also', 'moreover', 'the', 'a', 'an', 'of', 'to', 'in', 'on', 'at', 'by', 'with', 'from', 'as',
  'into', 'about', 'like', 'through', 'after', 'over', 'between', 'under', 'during', 'before', 'following',
  'without', 'within', 'is', 'are', 'was', 'were', 'be', 'been', 'being', 'have', 'has', 'had', 'having', 'do',
  'does', 'did', 'doing', 'will', 'would', 'could', 'should', 'may', 'might', 'must', 'can', 'this', 'these',
  'those', 'their', 'its', 'his', 'her', 'our', 'your', 'i', 'you', 'he', 'she', 'it', 'we', 'they', 'my', 'what',
  'how', 'why',
])

const HEADER_PREFIXES = ['Audio File:', 'Language:', 'Duration:', 'Segments:', 'Speaker Detection:']

const SOFT = { words: 15, chars: 130, seconds: 15 }
const HARD = { words: 30, chars: 250, seconds: 25 }

// Hours take as many digits as they need: the writers (here and the back
// end) pad them to two and write 100 hours and more in full.
const SEGMENT_LINE = /^(.*?)\s*(?:\[(\d+:\d{2}:\d{2})\]|\((\d+:\d{2}:\d{2})\))\s*:\s*(.*)$/
const TIME_MARK = /\[(?:(\d+):)?(\d{1,2}):(\d{2})\]|\((?:(\d+):)?(\d{1,2}):(\d{2})\)/g

function isHeaderLine(trimmed: string): boolean {
  return trimmed.startsWith('===') || HEADER_PREFIXES.some((prefix) => trimmed.startsWith(prefix))
}

function leadingInt(part: string): number {
  const digits = /^\d+/.exec(part)
  return digits ? parseInt(digits[0], 10) : 0
}

function pad2(n: number): string {
  return String(n).padStart(2, '0')
}

function countWords(text: string): number {
  let count = 0
  let inWord = false
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i)
    const space = c === 32 || c === 9 || c === 10 || c === 13 || c === 12 || c === 11 || c === 160 || (c > 0x1fff && /\s/.test(text[i]))
    if (space) inWord = false
    else if (!inWord) {
      inWord = true
      count++
    }
  }
  return count
}

export function timeToSeconds(time: string): number {
  const parts = time.split(':').map(leadingInt)
  if (parts.length === 3) return parts[0] * 3600 + parts[1] * 60 + parts[2]
  if (parts.length === 2) return parts[0] * 60 + parts[1]
  return 0
}

export function formatTranscriptTime(time: string): string {
  const parts = time.replace(/\./g, ':').split(':').map(leadingInt)
  if (parts.length === 3) {
    const [hours, minutes, seconds] = parts
    return `${pad2(hours > 0 ? minutes + 60 * hours : minutes)}:${pad2(seconds)}`
  }
  if (parts.length === 2) return `${pad2(parts[0])}:${pad2(parts[1])}`
  return time
}

export function scoreSentenceBoundary(text: string): number {
  const trimmed = text.trim()
  if (!trimmed) return 0
  if (/[.!?]$/.test(trimmed)) return 100
  if (/[;:]$/.test(trimmed)) return 80
  const words = trimmed.split(/\s+/)
  const last = words[words.length - 1].toLowerCase().replace(/[.,;:!?\-–—]$/, '')
  const connective = CONNECTIVE_WORDS.has(last)
  if (trimmed.endsWith(',') && !connective) return 60
  if (connective) return 10
  return 40
}

export function mergeTimedPieces(pieces: TranscriptSegment[]): TranscriptSegment[] {
  if (pieces.length <= 1) return pieces
  const merged: TranscriptSegment[] = []
  let group: TranscriptSegment | null = null
  pieces.forEach((piece, index) => {
    const text = piece.text.trim()
    if (!text) return
    if (!group) {
      group = { ...piece, text }
      return
    }
    const candidate = `${group.text} ${text}`
    const words = countWords(candidate)
    const chars = group.text.length + 1 + text.length
    const nextStart = index + 1 < pieces.length ? pieces[index + 1].timeInSeconds : piece.timeInSeconds + 3
    const span = nextStart - group.timeInSeconds
    const startNew = () => {
      merged.push(group!)
      group = { ...piece, text }
    }
    if (words > HARD.words || chars > HARD.chars || span > HARD.seconds) return startNew()
    if (words > SOFT.words || chars > SOFT.chars || span > SOFT.seconds) {
      if (scoreSentenceBoundary(group.text) >= 40) return startNew()
      const score = scoreSentenceBoundary(candidate)
      if (score >= 60) {
        group.text = candidate
        if (score >= 80) {
          merged.push(group)
          group = null
        }
        return
      }
      if (words > SOFT.words * 1.5 || chars > SOFT.chars * 1.5) return startNew()
    }
    group.text = candidate
  })
  if (group) merged.push(group)
  return merged
}

function segmentAt(id: string, time: string, text: string): TranscriptSegment {
  return { id, time: formatTranscriptTime(time), text, timeInSeconds: timeToSeconds(time) }
}

export function splitAtTimeMarks(text: string, baseTime = '00:00:00'): TranscriptSegment[] {
  const marks = [...text.matchAll(TIME_MARK)].map((m) => {
    const hours = m[1] ?? m[4]
    const minutes = m[2] ?? m[5]
    const seconds = m[3] ?? m[6]
    const time = hours === undefined ? `00:${minutes}:${seconds}` : `${hours.length === 1 ? '0' : ''}${hours}:${minutes}:${seconds}`
    return { time, start: m.index!, end: m.index! + m[0].length }
  })
  if (marks.length === 0) {
    const trimmed = text.trim()
    return trimmed ? [segmentAt(`start-${baseTime}`, baseTime, trimmed)] : []
  }
  const pieces: TranscriptSegment[] = []
  const before = text.slice(0, marks[0].start).trim()
  if (before) pieces.push(segmentAt(`pre-${baseTime}`, baseTime, before))
  marks.forEach((mark, index) => {
    const end = index + 1 < marks.length ? marks[index + 1].start : text.length
    const piece = text.slice(mark.end, end).trim()
    if (piece) pieces.push(segmentAt(`tmp-${mark.time}-${index}`, mark.time, piece))
  })
  return mergeTimedPieces(pieces)
}

export function groupSegmentsIntoParagraphs(segments: TranscriptSegment[], speaker: string): TranscriptParagraph[] {
  const paragraphs: TranscriptParagraph[] = []
  let open: TranscriptParagraph | null = null
  let openWords = 0
  segments.forEach((segment, index) => {
    const words = countWords(segment.text)
    const gap = index > 0 ? segment.timeInSeconds - segments[index - 1].timeInSeconds : 0
    if (!open || gap >= 3 || openWords + words > 150) {
      open = { speaker, segments: [segment] }
      openWords = words
      paragraphs.push(open)
    } else {
      open.segments.push(segment)
      openWords += words
    }
  })
  return paragraphs
}

interface SegmentLine {
  label: string
  time: string
  text: string
}

function readSegmentLine(trimmed: string): SegmentLine | null {
  if (isHeaderLine(trimmed)) return null
  const m = SEGMENT_LINE.exec(trimmed)
  if (!m) return null
  return { label: m[1].trim(), time: m[2] ?? m[3], text: m[4].trim() }
}

function paragraphWords(p: TranscriptParagraph): number {
  return p.segments.reduce((sum, s) => sum + countWords(s.text), 0)
}

export function parseTranscriptText(text: string, unknownSpeakerLabel = 'Speaker'): TranscriptParagraph[] {
  const lines = text.split('\n').map((line) => line.trim())
  const segmentLines = lines.map(readSegmentLine)
  const labels = new Map<string, string>()
  for (const segment of segmentLines) if (segment?.label) labels.set(segment.label.toLowerCase(), segment.label)
  const showSpeakers = labels.size > 1
  const hiddenSpeaker = labels.size === 1 ? [...labels.values()][0] : undefined

  const paragraphs: TranscriptParagraph[] = []
  for (let i = 0; i < lines.length; i++) {
    const segment = segmentLines[i]
    if (!segment) continue
    let body = segment.text
    while (i + 1 < lines.length && !segmentLines[i + 1]) {
      const next = lines[++i]
      if (next && !isHeaderLine(next)) body = body ? `${body} ${next}` : next
    }
    if (!body) continue
    let speaker = ''
    if (showSpeakers) speaker = segment.label.toLowerCase() === 'unknown' ? unknownSpeakerLabel : segment.label
    for (const paragraph of groupSegmentsIntoParagraphs(splitAtTimeMarks(body, segment.time), speaker)) {
      const index = paragraphs.length
      paragraph.segments = paragraph.segments.map((s, j) => ({ ...s, id: `${index}-${j}` }))
      if (hiddenSpeaker !== undefined) paragraph.hiddenSpeaker = hiddenSpeaker
      paragraphs.push(paragraph)
    }
  }

  const joined: TranscriptParagraph[] = []
  let openWords = 0
  for (const paragraph of paragraphs) {
    const open = joined[joined.length - 1]
    const words = paragraphWords(paragraph)
    if (open) {
      const gap = paragraph.segments[0].timeInSeconds - open.segments[open.segments.length - 1].timeInSeconds
      const join = open.speaker
        ? open.speaker === paragraph.speaker && gap >= 0 && gap < 30
        : !paragraph.speaker && gap >= 0 && gap < 5 && openWords + words <= 200
      if (join) {
        open.segments.push(...paragraph.segments)
        openWords += words
        continue
      }
    }
    joined.push({ ...paragraph, segments: [...paragraph.segments] })
    openWords = words
  }
  return joined
}

/** The transcript's language code from its first "Language:" line. */
export function transcriptLanguage(text: string): string | null {
  for (const line of text.split('\n')) {
    if (line.startsWith('Language:')) return /^Language:\s*(\w+)/.exec(line)?.[1] ?? null
  }
  return null
}

export function redistributeEditedText(text: string, segments: TranscriptSegment[], baseTime: string): TranscriptSegment[] {
  if (new RegExp(TIME_MARK.source).test(text)) return splitAtTimeMarks(text, baseTime)
  const trimmed = text.trim()
  if (segments.length === 1) return [{ ...segments[0], text: trimmed }]
  if (!trimmed) return segments.length ? [{ ...segments[0], text: '' }] : []

  let remainder = trimmed
  const kept: TranscriptSegment[] = []
  segments.forEach((segment, index) => {
    const words = segment.text.split(/\s+/).filter(Boolean)
    if (words.length === 0 || !remainder) return
    let taken = ''
    for (let n = words.length; n > 0; n--) {
      const prefix = words.slice(0, n).join(' ')
      if (remainder.startsWith(prefix) && (remainder.length === prefix.length || /\s/.test(remainder[prefix.length]))) {
        taken = prefix
        break
      }
    }
    if (!taken && index === segments.length - 1) taken = remainder
    if (!taken) return
    kept.push({ ...segment, text: taken })
    remainder = remainder.slice(taken.length).trim()
  })
  if (kept.length === 0) return [{ ...segments[0], text: trimmed }]
  if (remainder) kept[kept.length - 1] = { ...kept[kept.length - 1], text: `${kept[kept.length - 1].text} ${remainder}` }
  return kept
}

function stamp(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`
}

export function buildTranscriptText(loaded: string, paragraphs: TranscriptParagraph[]): string {
  const lines = loaded.split('\n')
  const header: string[] = []
  const ruleIndex = lines.findIndex((line) => line.includes('===') && isHeaderLine(line.trim()))
  if (ruleIndex >= 0) {
    for (const line of lines.slice(0, ruleIndex + 1)) {
      const trimmed = line.trim()
      if (!trimmed || isHeaderLine(trimmed)) header.push(line)
    }
  } else {
    // No rule line: still keep the header lines above the first segment
    // (above all "Language:"), so a save never loses them.
    for (const line of lines) {
      const trimmed = line.trim()
      if (readSegmentLine(trimmed)) break
      if (trimmed && isHeaderLine(trimmed)) header.push(line)
    }
  }
  const out = [...header, '']
  // One line per segment, as the back end writes them: inline time marks
  // would be merged into fewer segments on the next read, and a later save
  // would then drop the times merged away.
  for (const paragraph of paragraphs) {
    const speaker = paragraph.speaker || paragraph.hiddenSpeaker || ''
    for (const segment of paragraph.segments) {
      // A line break typed into an edit would start a line the reader takes
      // for a header (and skips) or for a segment of its own.
      const text = segment.text.replace(/[\r\n]+/g, ' ')
      out.push(`${speaker ? `${speaker} ` : ''}[${stamp(segment.timeInSeconds)}]: ${text}`.trim(), '')
    }
  }
  return out.join('\n')
}
