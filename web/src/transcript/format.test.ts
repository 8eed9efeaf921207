import {
  buildTranscriptText, CONNECTIVE_WORDS, formatTranscriptTime, groupSegmentsIntoParagraphs, mergeTimedPieces,
  parseTranscriptText, redistributeEditedText, scoreSentenceBoundary, splitAtTimeMarks, timeToSeconds,
  transcriptLanguage, type TranscriptSegment,
} from './format'

const seg = (seconds: number, text: string, id = `s${seconds}`): TranscriptSegment => ({
  id, time: formatTranscriptTime(`0:${Math.floor(seconds / 60)}:${seconds % 60}`), text, timeInSeconds: seconds,
})

const header = [
  'Audio File: talk.wav',
  'Language: de',
  'Duration: 00:02:00',
  'Segments: 3',
  'Speaker Detection: on',
  '==================================================',
].join('\n')

describe('times', () => {
  it.each([
    ['01:02:03', 3723, '62:03'],
    ['00:05:30', 330, '05:30'],
    ['1:40:00', 6000, '100:00'],
    ['5:30', 330, '05:30'],
    ['00.01.05', 0, '01:05'],
    ['12', 0, '12'],
    ['ab:cd', 0, '00:00'],
  ])('%s', (time, seconds, display) => {
    expect(timeToSeconds(time)).toBe(seconds)
    expect(formatTranscriptTime(time)).toBe(display)
  })
})

describe('scoreSentenceBoundary', () => {
  it.each([
    ['', 0], ['Done.', 100], ['Really?', 100], ['Wait!', 100], ['Note;', 80], ['Then:', 80],
    ['apples,', 60], ['and,', 10], ['and then', 10], ['the', 10], ['going home', 40], ['  word  ', 40], ['so —', 40],
  ])('%j scores %i', (text, score) => expect(scoreSentenceBoundary(text)).toBe(score))

  it('knows its 97 connective words', () => expect(CONNECTIVE_WORDS.size).toBe(97))
})

describe('mergeTimedPieces', () => {
  const words = (n: number, last = 'word') => [...Array(n - 1).fill('word'), last].join(' ')

  it('merges short pieces whatever their punctuation', () => {
    const merged = mergeTimedPieces([seg(0, 'One.'), seg(2, 'Two.'), seg(4, '  ')])
    expect(merged).toEqual([{ ...seg(0, 'One. Two.') }])
  })

  it('closes at a soft limit unless the group ends in a connective word', () => {
    const closed = mergeTimedPieces([seg(0, `${words(10)}.`), seg(1, words(8))])
    expect(closed.map((s) => s.text)).toEqual([`${words(10)}.`, words(8)])
    // "... and" keeps the group open; the joined text ends with a stop, so it closes at once.
    const open = mergeTimedPieces([seg(0, words(10, 'and')), seg(1, `${words(8)}.`), seg(2, 'next')])
    expect(open.map((s) => s.text)).toEqual([`${words(10, 'and')} ${words(8)}.`, 'next'])
  })

  it('never passes a hard limit', () => {
    const merged = mergeTimedPieces([seg(0, words(20, 'and')), seg(1, words(20))])
    expect(merged).toHaveLength(2)
    const long = mergeTimedPieces([seg(0, 'a'), seg(26, 'b')])
    expect(long).toHaveLength(2)
  })
})

describe('splitAtTimeMarks', () => {
  it('starts pieces at inline marks of every shape', () => {
    const pieces = splitAtTimeMarks('intro [5:30] a (1:02:03) b [00:75:30] c', '00:00:10')
    expect(pieces.map((p) => [p.id, p.timeInSeconds, p.time])).toEqual([
      ['pre-00:00:10', 10, '00:10'],
      ['tmp-00:5:30-0', 330, '05:30'],
      ['tmp-01:02:03-1', 3723, '62:03'],
      ['tmp-00:75:30-2', 4530, '75:30'],
    ])
  })

  it('keeps a text without marks as one segment however long', () => {
    const text = Array(400).fill('word').join(' ')
    expect(splitAtTimeMarks(text, '00:01:00')).toEqual([{ id: 'start-00:01:00', time: '01:00', text, timeInSeconds: 60 }])
    expect(splitAtTimeMarks('   ')).toEqual([])
  })
})

describe('groupSegmentsIntoParagraphs', () => {
  it('opens a paragraph at a 3 s gap or past 150 words', () => {
    const long = Array(149).fill('w').join(' ')
    const groups = groupSegmentsIntoParagraphs([seg(0, 'a'), seg(2, 'b'), seg(5, 'c'), seg(6, long), seg(7, 'x y')], 'Ann')
    expect(groups.map((g) => g.segments.map((s) => s.timeInSeconds))).toEqual([[0, 2], [5, 6], [7]])
    expect(groups.every((g) => g.speaker === 'Ann')).toBe(true)
  })
})

describe('parseTranscriptText', () => {
  it('reads speakers, skips headers and joins continuation lines', () => {
    const text = `${header}\n\nAlice [00:00:05]: Hello\nthere.\n\nUNKNOWN (00:00:40): Who?\nBob [00:01:00]: Duration: 00:01:00 fine\n`
    const paragraphs = parseTranscriptText(text, 'Speaker')
    expect(paragraphs.map((p) => [p.speaker, p.segments.map((s) => [s.id, s.time, s.text])])).toEqual([
      ['Alice', [['0-0', '00:05', 'Hello there.']]],
      ['Speaker', [['1-0', '00:40', 'Who?']]],
      ['Bob', [['2-0', '01:00', 'Duration: 00:01:00 fine']]],
    ])
  })

  it('shows no speaker when the file has a single label', () => {
    const paragraphs = parseTranscriptText('SPEAKER_1 [00:00:01]: a\nspeaker_1 [00:00:02]: b\n')
    expect(paragraphs).toHaveLength(1)
    expect(paragraphs[0].speaker).toBe('')
  })

  it('never takes a header line as a segment', () => {
    expect(parseTranscriptText('Duration: [00:01:00]: x\n=== [00:00:01]: y\n')).toEqual([])
  })

  it('reads the language code', () => {
    expect(transcriptLanguage(header)).toBe('de')
    expect(transcriptLanguage(' Language: fr\nLanguage: pt_BR x')).toBe('pt_BR')
    expect(transcriptLanguage('no header')).toBeNull()
  })
})

describe('buildTranscriptText', () => {
  it('writes the worked example', () => {
    const text = buildTranscriptText(`${header}\n\nold [00:00:01]: gone\n`, [
      { speaker: 'Alice', segments: [seg(65, 'Hello there.'), seg(72, 'How are you?')] },
      { speaker: 'Bob', segments: [{ id: 'b', time: '75:30', text: 'Fine.', timeInSeconds: 4530 }] },
    ])
    expect(text).toBe(`${header}\n\nAlice [00:01:05]: Hello there.\n\nAlice [00:01:12]: How are you?\n\nBob [01:15:30]: Fine.\n`)
  })

  const flat = (ps: ReturnType<typeof parseTranscriptText>) =>
    ps.flatMap((p) => p.segments.map((s) => [p.speaker, s.timeInSeconds, s.text]))

  it.each([
    ['inline marks far apart', `${header}\n\nAlice [00:00:05]: One. [00:00:20] Two.\n\nBob [01:40:00]: Three.\n\nAlice [01:40:40]: Four.\n`],
    // Short segments close together, one line each, as the back end writes them.
    ['short lines of one speaker', `${header}\n\nAlice [00:00:00]: Good morning.\nAlice [00:00:02]: Numbers first.\nBob [00:00:04]: Sure.\nBob [00:00:05]: Go on.\n`],
    ['short lines without speakers', `${header}\n\n[00:00:00]: One.\n[00:00:01]: Two.\n[00:00:03]: Three.\n`],
  ])('round-trips text and times through parse and build: %s', (_, source) => {
    const first = parseTranscriptText(source)
    const rebuilt = buildTranscriptText(source, first)
    expect(flat(parseTranscriptText(rebuilt))).toEqual(flat(first))
    // Saving twice changes nothing more.
    expect(buildTranscriptText(rebuilt, parseTranscriptText(rebuilt))).toBe(rebuilt)
  })

  it('keeps an edited text with line breaks on its segment', () => {
    const source = `${header}\n\nAlice [00:00:00]: a\nBob [00:00:04]: b\n`
    const [alice, bob] = parseTranscriptText(source)
    const edited = [{ ...alice, segments: [{ ...alice.segments[0], text: 'first\nLanguage: fr\r\nsecond' }] }, bob]
    expect(flat(parseTranscriptText(buildTranscriptText(source, edited)))).toEqual([
      ['Alice', 0, 'first Language: fr second'],
      ['Bob', 4, 'b'],
    ])
  })

  it('keeps a single speaker label and the header lines when saving', () => {
    const source = 'Language: en\nDuration: 00:00:10\n\nSPEAKER_1 [00:00:01]: Hi.\n'
    const rebuilt = buildTranscriptText(source, parseTranscriptText(source))
    expect(rebuilt).toBe('Language: en\nDuration: 00:00:10\n\nSPEAKER_1 [00:00:01]: Hi.\n')
  })
})

describe('redistributeEditedText', () => {
  const a = seg(10, 'hello world foo')
  const b = seg(20, 'bar baz')

  it.each([
    ['hello there world foo bar baz', [['hello', 10], ['there world foo bar baz', 20]]],
    ['hello world foo bar baz', [['hello world foo', 10], ['bar baz', 20]]],
    ['completely new', [['completely new', 20]]],
    ['', [['', 10]]],
  ])('%j', (text, expected) => {
    expect(redistributeEditedText(text, [a, b], '00:00:10').map((s) => [s.text, s.timeInSeconds])).toEqual(expected)
  })

  it('re-splits when the edit holds time marks, and keeps a lone segment whole', () => {
    expect(redistributeEditedText('x [00:30] y', [a, b], '00:00:10').map((s) => s.timeInSeconds)).toEqual([10, 30])
    expect(redistributeEditedText('  all new  ', [a], '00:00:10')).toEqual([{ ...a, text: 'all new' }])
  })
})

describe('a written transcript reads back', () => {
  // A small seeded generator (mulberry32), so a failing case replays.
  const generator = (seed: number) => () => {
    seed = (seed + 0x6d2b79f5) | 0
    let t = Math.imul(seed ^ (seed >>> 15), seed | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
  const words = ['well', 'Yes.', 'and', 'so,', 'a:b', '10:30', '[note]', '(laughs)', 'é', '日本語', '100%', 'x=y', '"quoted"', 'end?']
  const labels = ['Alice', 'Bob', 'SPEAKER_1', 'Dr. Chen']
  // Times around the places where the hour field widens, and far beyond.
  const landmarks = [0, 59, 3599, 3600, 35999, 36000, 359999, 360000, 3599999, 3600000, 1e9]

  const randomTranscript = (random: () => number) => {
    const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)]
    const speakers = labels.slice(0, Math.floor(random() * 4))
    const paragraphs: { speaker: string; segments: TranscriptSegment[] }[] = []
    let time = random() < 0.3 ? pick(landmarks) : Math.floor(random() * 400000)
    const count = 1 + Math.floor(random() * 12)
    for (let i = 0; i < count; i++) {
      if (random() < 0.2) time = Math.max(time, pick(landmarks))
      else time += Math.floor(random() * (random() < 0.1 ? 400000 : 40))
      const text = Array.from({ length: 1 + Math.floor(random() * 8) }, () => pick(words)).join(' ')
      const speaker = speakers.length ? pick(speakers) : ''
      const segment = { id: `g${i}`, time: '', text, timeInSeconds: time }
      const open = paragraphs[paragraphs.length - 1]
      if (open && open.speaker === speaker && random() < 0.5) open.segments.push(segment)
      else paragraphs.push({ speaker, segments: [segment] })
    }
    return paragraphs
  }

  const readBack = (text: string) =>
    parseTranscriptText(text).flatMap((p) =>
      p.segments.map((s) => ({ speaker: p.speaker || p.hiddenSpeaker || '', time: s.timeInSeconds, text: s.text })),
    )

  it('keeps every segment with its speaker, time and text, and a second save changes nothing', () => {
    const random = generator(20250301)
    for (let round = 0; round < 300; round++) {
      const paragraphs = randomTranscript(random)
      const expected = paragraphs.flatMap((p) => p.segments.map((s) => ({ speaker: p.speaker, time: s.timeInSeconds, text: s.text })))
      const written = buildTranscriptText(`${header}\n`, paragraphs)
      expect(readBack(written), written).toEqual(expected)
      const saved = buildTranscriptText(written, parseTranscriptText(written))
      expect(readBack(saved), saved).toEqual(expected)
    }
  })

  it('reads the times the back end writes past 100 hours', () => {
    const text = `${header}\n\n[99:59:59]: before\n\n[100:40:39]: after\n\n[12345:00:01]: much later\n`
    expect(readBack(text).map((s) => [s.time, s.text])).toEqual([
      [359999, 'before'],
      [362439, 'after'],
      [44442001, 'much later'],
    ])
    expect(splitAtTimeMarks('a [100:00:05] b', '99:00:00').map((s) => s.timeInSeconds)).toEqual([356400, 360005])
  })
})
