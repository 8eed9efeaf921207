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
