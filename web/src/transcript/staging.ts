// Unsaved edits of the transcript view: what is shown while edits are staged, how a
// group of segments is edited, and the paragraphs a save writes.
import { redistributeEditedText, type TranscriptParagraph, type TranscriptSegment } from './format'

/** A replacement text for a run of segments, keyed by the run's first segment id. */
export interface StagedEdit {
  text: string
  replaceCount: number
}

export interface Staging {
  edits: Readonly<Record<string, StagedEdit>>
  speakers: Readonly<Record<string, string>>
}

export const emptyStaging: Staging = { edits: {}, speakers: {} }

export function hasStaging(staging: Staging): boolean {
  return Object.keys(staging.edits).length > 0 || Object.keys(staging.speakers).length > 0
}

export interface ShownSegment {
  /** The segment as shown: a staged edit's trimmed text under the first segment's id and time. */
  segment: TranscriptSegment
  edited: boolean
  /** Ids of the parsed segments this one stands for (itself and those its edit hides). */
  covers: string[]
}

export interface ShownParagraph {
  speaker: string
  segments: ShownSegment[]
  /** Index of the parsed paragraph it comes from. */
  source: number
}

export interface ShownGroup {
  segments: ShownSegment[]
  /** Every parsed segment the group stands for, in order. */
  covers: string[]
  text: string
  /** The group's first segment carries a staged edit. */
  edited: boolean
}

// Shown paragraphs stay inside their parsed paragraph: merging across paragraphs would
// fold a whole speakerless transcript into one paragraph as soon as anything is staged.
export function shownParagraphs(parsed: TranscriptParagraph[], staging: Staging): ShownParagraph[] {
  const out: ShownParagraph[] = []
  parsed.forEach((paragraph, source) => {
    const segments = paragraph.segments
    let open: ShownParagraph | null = null
    for (let i = 0; i < segments.length; ) {
      const segment = segments[i]
      const edit = staging.edits[segment.id]
      const count = edit ? Math.max(1, edit.replaceCount) : 1
      const covers = segments.slice(i, i + count).map((s) => s.id)
      const text = edit ? edit.text.trim() : segment.text
      i += count
      if (!text) continue
      const speaker = staging.speakers[segment.id] ?? paragraph.speaker
      const shown: ShownSegment = { segment: edit ? { ...segment, text } : segment, edited: !!edit, covers }
      if (open && open.speaker === speaker) open.segments.push(shown)
      else {
        open = { speaker, segments: [shown], source }
        out.push(open)
      }
    }
  })
  return out
}

/** With timestamps, at most three groups of ceil(n / 3) segments; without, one group. */
export function groupsOf(paragraph: ShownParagraph, showTimestamps: boolean): ShownGroup[] {
  const all = paragraph.segments
  const size = showTimestamps ? Math.ceil(all.length / 3) : all.length
  const groups: ShownGroup[] = []
  for (let start = 0; start < all.length; start += size) {
    const segments = all.slice(start, start + size)
    groups.push({
      segments,
      covers: segments.flatMap((s) => s.covers),
      // Every shown text of the group, so a group re-cut after an edit hides nothing.
      text: segments.map((s) => s.segment.text).join(' '),
      edited: segments[0].edited,
    })
  }
  return groups
}

/** Distinct non-empty speakers, sorted. */
export function distinctSpeakers(paragraphs: readonly { speaker: string }[]): string[] {
  return [...new Set(paragraphs.map((p) => p.speaker).filter(Boolean))].sort()
}

/** What the segment edit dialog works on. */
export interface EditTarget {
  firstId: string
  /** The parsed segments the group stands for: one unbroken run of its parsed paragraph. */
  segmentIds: string[]
  /** The parsed texts of those segments, joined by spaces. */
  parsedText: string
  /** The text the dialog starts with: what the group shows. */
  text: string
  /** The speaker the dialog starts with. */
  speaker: string
  /** First segment time, " - ", the time of the segment after the run (or the same again). */
  timeRange: string
}

export function editTarget(
  parsed: TranscriptParagraph[],
  shown: ShownParagraph,
  group: ShownGroup,
  staging: Staging,
): EditTarget {
  const segments = parsed[shown.source].segments
  const first = segments.findIndex((s) => s.id === group.covers[0])
  const last = segments.findIndex((s) => s.id === group.covers[group.covers.length - 1])
  const run = segments.slice(first, last + 1)
  const firstId = run[0].id
  const next = segments[last + 1]
  return {
    firstId,
    segmentIds: run.map((s) => s.id),
    parsedText: run.map((s) => s.text).join(' '),
    text: group.text,
    speaker: staging.speakers[firstId] ?? shown.speaker,
    timeRange: `${run[0].time} - ${(next ?? run[0]).time}`,
  }
}

/**
 * "Done" in the segment edit dialog. Edits inside the run are folded into the new one,
 * so a re-edit never brings back text an earlier edit replaced; a speaker equal to the
 * paragraph's own is unstaged rather than staged.
 */
export function applyEdit(
  staging: Staging,
  parsed: TranscriptParagraph[],
  target: EditTarget,
  text: string,
  speaker: string,
): Staging {
  const edits = { ...staging.edits }
  for (const id of target.segmentIds) delete edits[id]
  if (text.trim() !== target.parsedText) edits[target.firstId] = { text, replaceCount: target.segmentIds.length }

  let speakers = staging.speakers
  if (speaker !== target.speaker) {
    const own = parsed.find((p) => p.segments.some((s) => s.id === target.firstId))?.speaker
    const next = { ...speakers }
    for (const id of target.segmentIds) {
      if (speaker === own) delete next[id]
      else next[id] = speaker
    }
    speakers = next
  }
  return { edits, speakers }
}

/** The paragraphs a save writes: staged texts spread back over their segments' times. */
export function savedParagraphs(parsed: TranscriptParagraph[], staging: Staging): TranscriptParagraph[] {
  const cutBySpeaker = Object.keys(staging.speakers).length > 0
  const out: TranscriptParagraph[] = []
  for (const paragraph of parsed) {
    const pieces: { segment: TranscriptSegment; speaker: string }[] = []
    const speakerOf = (segment: TranscriptSegment) => staging.speakers[segment.id] ?? paragraph.speaker
    const segments = paragraph.segments
    for (let i = 0; i < segments.length; ) {
      const segment = segments[i]
      const edit = staging.edits[segment.id]
      if (!edit) {
        pieces.push({ segment, speaker: speakerOf(segment) })
        i++
        continue
      }
      const replaced = segments.slice(i, i + Math.max(1, edit.replaceCount))
      redistributeEditedText(edit.text, replaced, segment.time).forEach((piece, k) => {
        if (!piece.text.trim()) return
        const from = replaced.find((r) => r.id === piece.id) ?? segment
        pieces.push({
          segment: { ...piece, id: k === 0 ? segment.id : `${segment.id}-split-${k}` },
          speaker: speakerOf(from),
        })
      })
      i += replaced.length
    }
    let open: TranscriptParagraph | null = null
    for (const piece of pieces) {
      const speaker = cutBySpeaker ? piece.speaker : paragraph.speaker
      if (open && open.speaker === speaker) open.segments.push(piece.segment)
      else {
        open = { speaker, segments: [piece.segment] }
        if (paragraph.hiddenSpeaker !== undefined) open.hiddenSpeaker = paragraph.hiddenSpeaker
        out.push(open)
      }
    }
  }
  return out
}
