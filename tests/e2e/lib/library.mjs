// A finished transcription put straight into a user's library folder, as the
// runner leaves one: a sine-tone audio file, transcript.txt and metadata.json.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'

/** Answers the item folder inside the offline user's "personal" workspace. */
export function seedTranscription(appDataDir, { id, name, audioFile, seconds, transcript }) {
  const item = join(appDataDir, 'transcripts', 'offline-user', 'personal', 'Transcriptions', id)
  mkdirSync(item, { recursive: true })
  const tone = `sine=frequency=330:duration=${seconds}`
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', tone, join(item, audioFile)])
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
