import { buildTranscriptText, formatTranscriptTime, parseTranscriptText, type TranscriptParagraph } from './format'
import {
  applyEdit, distinctSpeakers, editTarget, emptyStaging, groupsOf, hasStaging, savedParagraphs, shownParagraphs,
  type Staging,
} from './staging'

// Paragraph `index` with segments at the given seconds; ids as the parser gives them.
function para(index: number, speaker: string, pieces: [number, string][]): TranscriptParagraph {
  return {
    speaker,
    segments: pieces.map(([s, text], j) => ({
      id: `${index}-${j}`, time: formatTranscriptTime(`0:${Math.floor(s / 60)}:${s % 60}`), text, timeInSeconds: s,
    })),
  }
}

const seven = para(0, 'Alice', [[0, 'a'], [2, 'b'], [4, 'c'], [6, 'd'], [8, 'e'], [10, 'f'], [12, 'g']])
const bob = para(1, 'Bob', [[40, 'yes'], [42, 'indeed']])
const parsed = [seven, bob]

const texts = (paragraphs: TranscriptParagraph[], staging: Staging, timestamps = true) =>
  shownParagraphs(paragraphs, staging).map((p) => [p.speaker, groupsOf(p, timestamps).map((g) => g.text)])

describe('shown paragraphs and groups', () => {
  it.each([
    [7, true, [3, 3, 1]],
    [7, false, [7]],
    [4, true, [2, 2]],
    [3, true, [1, 1, 1]],
    [1, true, [1]],
  ])('%i segments, timestamps %s: groups of %j', (n, timestamps, sizes) => {
    const p = para(0, '', Array.from({ length: n }, (_, i): [number, string] => [i, `w${i}`]))
    const [shown] = shownParagraphs([p], emptyStaging)
    expect(groupsOf(shown, timestamps).map((g) => g.segments.length)).toEqual(sizes)
  })

  it.each<[string, Staging, (string | string[])[][]]>([
    ['nothing staged: the parsed paragraphs', emptyStaging, [['Alice', ['a b c', 'd e f', 'g']], ['Bob', ['yes', 'indeed']]]],
    [
      // The edit hides b and c; the five shown segments are re-cut into 2 + 2 + 1 and d stays visible.
      'an edit hides the segments it replaces',
      { edits: { '0-0': { text: '  A B C ', replaceCount: 3 } }, speakers: {} },
      [['Alice', ['A B C d', 'e f', 'g']], ['Bob', ['yes', 'indeed']]],
    ],
    [
      'an emptied edit drops its segments',
      { edits: { '0-3': { text: ' ', replaceCount: 3 } }, speakers: {} },
      [['Alice', ['a b', 'c g']], ['Bob', ['yes', 'indeed']]],
    ],
    [
      'a staged speaker splits the paragraph',
      { edits: {}, speakers: { '0-3': 'Bob', '0-4': 'Bob' } },
      [['Alice', ['a', 'b', 'c']], ['Bob', ['d', 'e']], ['Alice', ['f', 'g']], ['Bob', ['yes', 'indeed']]],
    ],
    [
      // Alice's tail and Bob's paragraph keep apart although both now show Bob.
      'shown paragraphs never merge across parsed ones',
      { edits: {}, speakers: { '0-6': 'Bob' } },
      [['Alice', ['a b', 'c d', 'e f']], ['Bob', ['g']], ['Bob', ['yes', 'indeed']]],
    ],
  ])('%s', (_, staging, expected) => expect(texts(parsed, staging)).toEqual(expected))

  it('lists distinct speakers sorted, without the empty one', () => {
    expect(distinctSpeakers([{ speaker: 'Zoe' }, { speaker: '' }, { speaker: 'Bob' }, { speaker: 'Zoe' }])).toEqual(['Bob', 'Zoe'])
  })
})

// Opens the dialog on group `g` of shown paragraph `p` and presses Done.
function done(staging: Staging, p: number, g: number, edit: (text: string) => string, speaker?: string, timestamps = true) {
  const shown = shownParagraphs(parsed, staging)[p]
  const target = editTarget(parsed, shown, groupsOf(shown, timestamps)[g], staging)
  return { target, staging: applyEdit(staging, parsed, target, edit(target.text), speaker ?? target.speaker) }
}

describe('segment edit dialog', () => {
  it('presets the group and its time range', () => {
    expect(done(emptyStaging, 0, 0, (t) => t).target).toMatchObject({
      firstId: '0-0', segmentIds: ['0-0', '0-1', '0-2'], text: 'a b c', speaker: 'Alice', timeRange: '00:00 - 00:06',
    })
    // Last group of its paragraph: the same time twice.
    expect(done(emptyStaging, 0, 2, (t) => t).target.timeRange).toBe('00:12 - 00:12')
    // Timestamps off: one group, all seven segments.
    expect(done(emptyStaging, 0, 0, (t) => t, undefined, false).target.segmentIds).toHaveLength(7)
  })

  it('stages a changed text and drops it again when the parsed text is restored', () => {
    const edited = done(emptyStaging, 0, 1, () => 'D E F').staging
    expect(edited.edits).toEqual({ '0-3': { text: 'D E F', replaceCount: 3 } })
    // Re-cut: the edit's group now also holds c.
    const restored = done(edited, 0, 1, () => 'c d e f ').staging
    expect(restored.edits).toEqual({})
    expect(hasStaging(restored)).toBe(false)
  })

  it('keeps a staged speaker when the dialog is confirmed without touching it', () => {
    const moved = done(emptyStaging, 1, 0, (t) => t, 'Alice').staging
    expect(moved.speakers).toEqual({ '1-0': 'Alice' })
    const shown = shownParagraphs(parsed, moved)
    expect(shown.map((p) => p.speaker)).toEqual(['Alice', 'Alice', 'Bob'])
    const again = done(moved, 1, 0, (t) => t).staging
    expect(again.speakers).toEqual({ '1-0': 'Alice' })
    // Choosing the paragraph's own speaker again unstages it.
    expect(hasStaging(done(moved, 1, 0, (t) => t, 'Bob').staging)).toBe(false)
  })

  it('re-editing a re-cut group folds the earlier edit in and never revives replaced text', () => {
    const first = done(emptyStaging, 0, 0, () => 'X').staging
    // Shown now: X d | e f | g; the first group stands for a b c d.
    const second = done(first, 0, 0, (t) => `${t} Y`)
    expect(second.target).toMatchObject({ segmentIds: ['0-0', '0-1', '0-2', '0-3'], text: 'X d', timeRange: '00:00 - 00:08' })
    expect(second.staging.edits).toEqual({ '0-0': { text: 'X d Y', replaceCount: 4 } })
    expect(texts(parsed, second.staging)[0]).toEqual(['Alice', ['X d Y e', 'f g']])
  })
})

describe('saved text', () => {
  const loaded = [
    'Audio File: talk.wav',
    'Language: en',
    '=====',
    '',
    'Alice [00:00:01]: hello world foo',
    'Alice [00:00:04]: bar baz',
    'Bob [00:00:40]: yes indeed',
    '',
  ].join('\n')
  const file = parseTranscriptText(loaded)

  const save = (staging: Staging) => buildTranscriptText(loaded, savedParagraphs(file, staging))
  const body = (staging: Staging) => save(staging).split('=====\n\n')[1]

  it('parses the fixture as two paragraphs', () => {
    expect(file.map((p) => [p.speaker, p.segments.map((s) => s.id)])).toEqual([['Alice', ['0-0', '1-0']], ['Bob', ['2-0']]])
  })

  it.each<[string, Staging, string]>([
    ['nothing staged', emptyStaging, 'Alice [00:00:01]: hello world foo\n\nAlice [00:00:04]: bar baz\n\nBob [00:00:40]: yes indeed\n'],
    [
      // The edited words are spread back so both times survive.
      'an edit over two segments',
      { edits: { '0-0': { text: 'hello there world foo bar baz', replaceCount: 2 } }, speakers: {} },
      'Alice [00:00:01]: hello\n\nAlice [00:00:04]: there world foo bar baz\n\nBob [00:00:40]: yes indeed\n',
    ],
    [
      'a time mark far enough away in the edit starts a new timed piece',
      { edits: { '2-0': { text: 'yes [01:30] and later', replaceCount: 1 } }, speakers: {} },
      'Alice [00:00:01]: hello world foo\n\nAlice [00:00:04]: bar baz\n\nBob [00:00:40]: yes\n\nBob [00:01:30]: and later\n',
    ],
    [
      'an emptied paragraph disappears',
      { edits: { '2-0': { text: '', replaceCount: 1 } }, speakers: {} },
      'Alice [00:00:01]: hello world foo\n\nAlice [00:00:04]: bar baz\n',
    ],
    [
      'a staged speaker cuts the paragraph',
      { edits: {}, speakers: { '1-0': 'Bob' } },
      'Alice [00:00:01]: hello world foo\n\nBob [00:00:04]: bar baz\n\nBob [00:00:40]: yes indeed\n',
    ],
  ])('%s', (_, staging, expected) => {
    expect(save(staging).startsWith('Audio File: talk.wav\nLanguage: en\n=====\n\n')).toBe(true)
    expect(body(staging)).toBe(expected)
  })

  it('names split pieces after the edited segment and reads back the same words', () => {
    const staging = { edits: { '2-0': { text: 'yes [01:30] and later', replaceCount: 1 } }, speakers: {} }
    expect(savedParagraphs(file, staging)[1].segments.map((s) => [s.id, s.timeInSeconds])).toEqual([['2-0', 40], ['2-0-split-1', 90]])
    const reread = parseTranscriptText(save(staging))
    expect(reread.flatMap((p) => p.segments.map((s) => s.text)).join(' ')).toBe('hello world foo bar baz yes and later')
  })

  it('keeps the only speaker label of a file whose speakers are not shown', () => {
    const single = 'Alice [00:00:01]: one\nAlice [00:00:09]: two\n'
    const paragraphs = parseTranscriptText(single)
    expect(distinctSpeakers(paragraphs)).toEqual([])
    const staging = { edits: { [paragraphs[0].segments[0].id]: { text: 'uno', replaceCount: 1 } }, speakers: {} }
    expect(buildTranscriptText(single, savedParagraphs(paragraphs, staging))).toContain('Alice [00:00:01]: uno')
  })
})
