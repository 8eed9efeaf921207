// Parsing and grouping a 10-hour transcript of about 20,000 segment lines.
//   cd web && npx vitest bench --run --dir ../bench/transcript
import { bench, describe } from 'vitest'
import { buildTranscriptText, parseTranscriptText } from '../../web/src/transcript/format'

function tenHourTranscript(): string {
  const lines = ['Audio File: long.wav', 'Language: en', 'Duration: 10:00:00', 'Segments: 20000', '='.repeat(50), '']
  const speakers = ['SPEAKER_1', 'SPEAKER_2', 'SPEAKER_3']
  for (let i = 0; i < 20000; i++) {
    const t = Math.floor((i * 36000) / 20000)
    const stamp = [Math.floor(t / 3600), Math.floor((t % 3600) / 60), t % 60].map((n) => String(n).padStart(2, '0')).join(':')
    const words = 6 + (i % 14)
    const text = Array.from({ length: words }, (_, w) => (w === words - 1 ? 'end.' : `word${w}`)).join(' ')
    lines.push(`${speakers[Math.floor(i / 7) % 3]} [${stamp}]: ${text}`, '')
  }
  return lines.join('\n')
}

const text = tenHourTranscript()
const paragraphs = parseTranscriptText(text)

describe('10-hour transcript', () => {
  bench('parse + group', () => {
    parseTranscriptText(text)
  })
  bench('rebuild', () => {
    buildTranscriptText(text, paragraphs)
  })
})
