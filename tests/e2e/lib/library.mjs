// A finished transcription put straight into a user's library folder, as the
// runner leaves one: a sine-tone audio file, transcript.txt and metadata.json.
import { execFileSync } from 'node:child_process'
import { mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'

/**
 * Answers the item folder inside the offline user's "personal" workspace.
 * makeAudio(path, seconds) makes the audio instead of a sine tone.
 */
export function seedTranscription(appDataDir, { id, name, audioFile, seconds, transcript, makeAudio }) {
  const item = join(appDataDir, 'transcripts', 'offline-user', 'personal', 'Transcriptions', id)
  mkdirSync(item, { recursive: true })
  if (makeAudio) makeAudio(join(item, audioFile), seconds)
  else {
    const tone = `sine=frequency=330:duration=${seconds}`
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', tone, join(item, audioFile)])
  }
  writeFileSync(join(item, 'transcript.txt'), transcript)
  const clock = `${String(Math.floor(seconds / 60)).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`
  writeFileSync(
    join(item, 'metadata.json'),
    JSON.stringify({
      transcription_id: id,
      name,
      audio_filename: audioFile,
      created_at: '2024-06-10T09:30:00Z',
      duration: clock,
      model: 'small',
    }),
  )
  return item
}

/**
 * A library of count finished transcriptions in the offline user's "personal"
 * workspace, without audio: metadata.json and a one-line transcript.txt each,
 * ids counting up from a fixed time. Answers the ids, newest first.
 */
export function seedLibrary(appDataDir, count) {
  const root = join(appDataDir, 'transcripts', 'offline-user', 'personal', 'Transcriptions')
  const ids = []
  for (let i = 0; i < count; i++) {
    const id = String(1700000000000 + i * 1000)
    const item = join(root, id)
    mkdirSync(item, { recursive: true })
    writeFileSync(join(item, 'transcript.txt'), '[00:00:00 - 00:00:05] Speaker 1: hello\n')
    writeFileSync(
      join(item, 'metadata.json'),
      JSON.stringify({
        transcription_id: id,
        original_audio_path: `/home/someone/Recordings/meeting ${id}.mp3`,
        audio_filename: `meeting ${id}.mp3`,
        language: 'en',
        model: i % 3 ? 'small' : 'large-v3',
        created_at: '2025-03-07T14:05:09.123456700+00:00',
        tags: ['work', 'weekly'],
        edited: i % 4 === 0,
      }),
    )
    ids.push(id)
  }
  return ids.reverse()
}

/**
 * A transcript of the length of a long recording: `lines` segment lines over
 * `hours`, three speakers taking turns every seven lines, as the back end
 * writes them.
 */
export function longTranscript({ hours = 10, lines = 20000 } = {}) {
  const seconds = hours * 3600
  const out = ['Audio File: long.opus', 'Language: en', `Duration: ${stampOf(seconds)}`, `Segments: ${lines}`, '='.repeat(50), '']
  const speakers = ['SPEAKER_1', 'SPEAKER_2', 'SPEAKER_3']
  for (let i = 0; i < lines; i++) {
    const words = 6 + (i % 14)
    const text = Array.from({ length: words }, (_, w) => (w === words - 1 ? `line${i}.` : `word${w}`)).join(' ')
    out.push(`${speakers[Math.floor(i / 7) % 3]} [${stampOf(Math.floor((i * seconds) / lines))}]: ${text}`, '')
  }
  return out.join('\n')
}

function stampOf(t) {
  return [Math.floor(t / 3600), Math.floor((t % 3600) / 60), t % 60].map((n) => String(n).padStart(2, '0')).join(':')
}

/**
 * Silent Opus audio of `seconds` (a multiple of 600) at a very low bit rate:
 * ten hours take under 2 MB and a second or two to make, as copies of one
 * ten-minute piece joined without re-encoding.
 */
export function longSilence(path, seconds) {
  const dir = dirname(path)
  const piece = join(dir, 'piece.opus')
  const list = join(dir, 'pieces.txt')
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'anullsrc=r=8000:cl=mono', '-t', '600',
    '-c:a', 'libopus', '-b:a', '1k', '-frame_duration', '120', '-application', 'voip', piece])
  writeFileSync(list, Array.from({ length: Math.ceil(seconds / 600) }, () => `file '${piece}'`).join('\n'))
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'concat', '-safe', '0', '-i', list, '-c', 'copy', path])
  rmSync(piece)
  rmSync(list)
  return path
}
