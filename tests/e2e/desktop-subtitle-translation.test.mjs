// Subtitle translation in the real window: a subtitle project opened from
// the Subtitle Generator page is translated into Spanish by the real
// translate program over apertium; the editor shows the Spanish lines with
// the ids and times of the original, and goes back to the original.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { privateEnvironment, waitFor } from './lib/desktop.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const projectId = '1718012346000'
const lines = [
  { id: 'a1', start_time: 0.0, end_time: 1.5, text: 'The cat is black.' },
  { id: 'a2', start_time: 1.5, end_time: 3.25, text: 'The house\nis red.' },
]

let session
let home
let project

const lineTexts = () =>
  session.execute(`return Array.from(document.querySelectorAll('[data-testid="line-text"]')).map((t) => t.value)`)
const versionName = () =>
  session.execute(`return document.querySelector('[data-screen="SubtitleEditor"] [data-testid="version-button"]')?.textContent.trim() ?? null`)
async function findXPath(expression) {
  const found = await session.request('POST', session.session('/element'), { using: 'xpath', value: expression })
  return Object.values(found)[0]
}
const byXPath = (what, expression) => waitFor(what, () => findXPath(expression).catch(() => null))

before(async () => {
  const setup = privateEnvironment()
  home = setup.home
  const env = setup.env
  env.APP_DATA_DIR = join(home, 'appdata')
  project = join(env.APP_DATA_DIR, 'transcripts', 'offline-user', 'personal', 'Subtitles', projectId)
  mkdirSync(project, { recursive: true })
  const video = join(project, 'clip.mp4')
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x1e3a5f:size=160x120:rate=25:duration=3',
    '-f', 'lavfi', '-i', 'sine=frequency=330:duration=3', '-shortest', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', video])
  writeFileSync(join(project, 'subtitles.json'), JSON.stringify(lines, null, 2))
  writeFileSync(
    join(project, 'metadata.json'),
    JSON.stringify({
      subtitle_id: projectId,
      video_path: video,
      original_video_path: video,
      video_filename: 'clip',
      language: 'en',
      model: 'base',
      created_at: '2024-06-10T09:30:00+00:00',
      workspace_id: 'personal',
      duration: '00:03',
      max_words_per_segment: 12,
      max_segment_duration: 3.5,
    }),
  )
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
})

after(async () => {
  await session?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

test('Translate → Spanish in the subtitle editor keeps every line’s id and times', { timeout: 60000 }, async () => {
  await session.waitFor('[data-screen="DashboardView"]', 30000)
  await session.click(await session.waitForText('nav button, aside button', 'Subtitle Generator'))
  await session.click(await session.waitFor(`[data-screen="SubtitleGenerator"] [data-testid="subtitle-row"][data-row-id="${projectId}"] td`))
  await session.waitFor('[data-screen="SubtitleEditor"] [data-testid="subtitle-line"]')
  assert.deepEqual(await lineTexts(), ['The cat is black.', 'The house\nis red.'])

  await session.click(await session.waitFor('[data-testid="translate-button"]'))
  await session.click(await byXPath('Spanish entry', `//div[@data-testid='translate-modal']//option[normalize-space()='Spanish']`))
  await session.click(await byXPath('dialog Translate', `//div[@data-testid='translate-modal']//button[normalize-space()='Translate']`))

  await waitFor('Spanish version shown', async () => (await versionName()) === 'Spanish', { timeout: 30000 })
  await waitFor('Spanish lines', async () => (await lineTexts())[0] === 'El gato es negro.')
  const translated = JSON.parse(readFileSync(join(project, 'subtitles_es.json'), 'utf8'))
  assert.deepEqual(
    translated.map(({ id, start_time, end_time }) => ({ id, start_time, end_time })),
    lines.map(({ id, start_time, end_time }) => ({ id, start_time, end_time })),
  )
  assert.equal(translated[0].text, 'El gato es negro.')
  assert.match(translated[1].text, /casa/)
  assert.deepEqual(await lineTexts(), translated.map((line) => line.text))
  const metadata = JSON.parse(readFileSync(join(project, 'metadata.json'), 'utf8'))
  assert.deepEqual(metadata.translations, [{ filePath: join(project, 'subtitles_es.json'), languageCode: 'es', languageName: 'Spanish' }])

  await session.click(await session.find('[data-screen="SubtitleEditor"] [data-testid="version-button"]'))
  await session.click(await byXPath('Original in the menu', `//button[@role='menuitemradio'][normalize-space()='Original']`))
  await waitFor('original lines', async () => (await lineTexts())[0] === 'The cat is black.')
})
