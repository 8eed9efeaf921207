import { parseTranscriptText } from './format'
import { effectiveRenames, renameSpeakersInText, speakerColor } from './speakers'

describe('speaker colours', () => {
  it.each([
    ['Alice', 'blue'],
    ['Bob', 'emerald'],
    ['S8', 'blue'],
  ])('%s is %s', (speaker, colour) => {
    const speakers = ['Alice', 'Bob', 'S2', 'S3', 'S4', 'S5', 'S6', 'S7', 'S8']
    expect(speakerColor(speaker, speakers)).toBe(colour)
  })
})

describe('renaming speakers', () => {
  it('keeps only rows with a new, non-blank name', () => {
    expect([...effectiveRenames({ Alice: ' Alicia ', Bob: 'Bob', Carol: '   ' })]).toEqual([['Alice', 'Alicia']])
  })

  const file = [
    'Language: en',
    '=====',
    '',
    'Alice [00:00:01]: Hi Bob.',
    'Bob (00:00:04): Hi Alice.',
    'Alice (laughs) and then she left.',
    'Alicia [00:00:09]: Me too.',
    'UNKNOWN [00:00:12]: Who is there?',
    'Speaker [00:00:15]: Nobody.',
    '',
  ].join('\n')

  it.each<[string, Record<string, string>, string[]]>([
    [
      // One pass: a swap does not turn everyone into the same speaker.
      'swaps two names',
      { Alice: 'Bob', Bob: 'Alice' },
      ['Bob [00:00:01]: Hi Bob.', 'Alice (00:00:04): Hi Alice.', 'Alice (laughs) and then she left.', 'Alicia [00:00:09]: Me too.'],
    ],
    [
      'renames the unknown label together with the lines shown under it',
      { Speaker: 'Guest' },
      ['Guest [00:00:12]: Who is there?', 'Guest [00:00:15]: Nobody.'],
    ],
  ])('%s', (_, rows, lines) => {
    const renamed = renameSpeakersInText(file, effectiveRenames(rows), 'Speaker')
    for (const line of lines) expect(renamed.split('\n')).toContain(line)
    expect(renamed.split('\n').slice(0, 3)).toEqual(['Language: en', '=====', ''])
  })

  it('reads back with the new names', () => {
    const renamed = renameSpeakersInText(file, effectiveRenames({ Alice: 'Ann', Speaker: 'Guest' }), 'Speaker')
    expect([...new Set(parseTranscriptText(renamed).map((p) => p.speaker))]).toEqual(['Ann', 'Bob', 'Alicia', 'Guest'])
  })
})
