import { shortBackendError, withoutPaths } from './shortError'

describe('shortBackendError', () => {
  it.each([
    [
      'a video without sound',
      'Could not decode audio from /tmp/qv-x1/1741392000000/clip.mp4: Output file #0 does not contain any stream',
      'This file has no audio track that can be read.',
    ],
    ['a stream map that finds nothing', "Stream map '0:a' matches no streams.", 'This file has no audio track that can be read.'],
    [
      'a file that is no media',
      'Could not decode audio from file:///home/ada/notes.txt: Invalid data found when processing input',
      'This file is damaged or is not an audio or video file.',
    ],
    [
      'another failure keeps its words without the path',
      'Failed to write /home/ada/.local/share/Brevin/transcripts/u/personal/Transcriptions/17/transcript.txt: No space left on device',
      'Failed to write transcript.txt: No space left on device',
    ],
    ['only the first line', 'Speech engine failed\nggml_init: out of memory\n  at line 3', 'Speech engine failed'],
  ])('%s', (_what, text, expected) => {
    expect(shortBackendError(text)).toBe(expected)
  })

  it('cuts a very long line', () => {
    const cut = shortBackendError(`Failed: ${'x'.repeat(400)}`)
    expect(cut).toHaveLength(200)
    expect(cut.endsWith('…')).toBe(true)
  })
})

describe('withoutPaths', () => {
  it.each([
    ['Failed to delete: Path not allowed: /home/ada/.local/share/Brevin/transcripts/u/w', 'Failed to delete: Path not allowed: w'],
    ['Cannot open "file:/tmp/a b/c.wav"', 'Cannot open "c.wav"'],
    ['Moved to ~/Music/Library/', 'Moved to Library'],
    ['Renamed to "AC/DC live"', 'Renamed to "AC/DC live"'],
    ['Renamed to "Q3 report 1/2"', 'Renamed to "Q3 report 1/2"'],
    ['No slash here', 'No slash here'],
  ])('%s', (text, expected) => {
    expect(withoutPaths(text)).toBe(expected)
  })
})
