// A user makes subtitles for a video end to end in the real window: the
// video picked through the open dialog, the missing model fetched from a
// loopback mirror, the job's progress in its row, the finished project opened
// in the editor where the video plays from a line, a line's text and time
// edited and saved (and still there after reopening), a styled copy exported
// through the save dialog, then the project renamed and deleted from its row.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { buildDir, settledShot, waitFor } from './lib/desktop.mjs'
import { missingBuildOutputs, startScriptedApp } from './lib/model-rig.mjs'

const missing = missingBuildOutputs()
const skip = missing.length > 0 ? `needs ${missing.join(', ')}` : false
const shots = join(buildDir, 'test-results', 'screenshots')
const script = {
  language: 'en',
  segments: [
    { start: 0, end: 1.5, words: [[' Hello', 0], [' world.', 0.6]] },
    { start: 1.5, end: 3, words: [[' Second', 1.5], [' line.', 2.2]] },
  ],
}
const width = 320
const height = 240
// Key codes of the WebDriver protocol.
const keys = { control: '\uE009', enter: '\uE007' }

let session
let mirror
let home
let exported
let projectFolder

before(async () => {
  if (skip) return
  mkdirSync(shots, { recursive: true })
  ;({ home, mirror, session } = await startScriptedApp({
    script,
    prepare: (dir) => {
      // A plain blue picture, so the burned-in text stands out in a frame.
      mkdirSync(join(dir, 'media'))
      const video = join(dir, 'media', 'clip.mp4')
      execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=0x1e3a5f:size=${width}x${height}:rate=25:duration=3`,
        '-f', 'lavfi', '-i', 'sine=frequency=330:duration=3', '-shortest', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
        '-c:a', 'aac', video])
      exported = join(dir, 'media', 'clip_subtitled.mp4')
      return [video, exported]
    },
  }))
})

after(async () => {
  await session?.close()
  await mirror?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

const host = (command, args) => session.invokeHost(command, args)
const shot = (name) => settledShot(session, join(shots, name))
const clickText = (css, text, timeout) => session.clickText(css, text, timeout)

async function projects() {
  const id = (await host('get_active_workspace')).value
  return (await host('list_subtitle_projects', { workspaceId: id })).value
}

const lineTexts = () =>
  session.execute(`return Array.from(document.querySelectorAll('[data-testid="line-text"]')).map((t) => t.value)`)
const timeTexts = () =>
  session.execute(`return Array.from(document.querySelectorAll('[data-testid="time-field"]')).map((t) => t.value)`)
const video = (field) => session.execute(`return document.querySelector('[data-testid="subtitle-video"]')[arguments[0]]`, [field])

// The pixels a frame of the export changed against the source: their box.
function changedBox(time) {
  const frame = (file) =>
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-ss', String(time), '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'gray', '-'])
  const before = frame(join(home, 'media', 'clip.mp4'))
  const after = frame(exported)
  let box = null
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++)
      if (Math.abs(after[y * width + x] - before[y * width + x]) > 60) {
        box ??= { top: y, bottom: y, left: x, right: x }
        box = { top: Math.min(box.top, y), bottom: Math.max(box.bottom, y), left: Math.min(box.left, x), right: Math.max(box.right, x) }
      }
  return box
}

test('the Subtitle Generator generates subtitles for a picked video', { skip, timeout: 90000 }, async () => {
  await session.waitFor('[data-screen="DashboardView"]', 30000)
  await clickText('nav button, aside button', 'Subtitle Generator')
  await session.waitFor('[data-screen="SubtitleGenerator"]')
  await session.waitForText('[data-screen="SubtitleGenerator"]', 'No subtitle projects yet')
  await session.click(await session.waitFor('[data-testid="video-zone"]'))
  await session.waitForText('[data-testid="chosen-video"]', 'clip')
  await shot('subtitles-generator.png')

  await clickText('[data-screen="SubtitleGenerator"] button', 'Generate Subtitles')
  await session.waitFor('[data-testid="model-download-dialog"] [data-phase="idle"]')
  // Every text the row's badge shows from here on, however briefly.
  await session.execute(`
    window.__badges = []
    new MutationObserver(() => {
      const badge = document.querySelector('[data-testid="subtitle-row"] [data-testid="status-badge"]')
      const text = badge && badge.textContent
      if (text && window.__badges[window.__badges.length - 1] !== text) window.__badges.push(text)
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })`)
  await clickText('[data-testid="model-download-dialog"] button', 'Download Model')

  const done = await waitFor('finished row', async () => {
    const status = await session.execute(`return document.querySelector('[data-testid="subtitle-row"]')?.dataset.status`)
    return (status === 'completed' || status === 'failed') && status
  }, { timeout: 60000 })
  const toast = await session.execute(`return document.querySelector('[role="alert"], [role="status"]')?.textContent ?? ''`)
  assert.equal(done, 'completed', toast)
  const badges = await session.execute('return window.__badges')
  assert.equal(badges[badges.length - 1], 'Completed', JSON.stringify(badges))
  assert.ok(badges.some((text) => /^Processing \d+%$/.test(text)), `no percentage shown: ${JSON.stringify(badges)}`)
  assert.ok(await session.findText('[data-testid="subtitle-row"] [data-testid="row-type"]', 'MP4 Video'))

  const listed = await projects()
  assert.equal(listed.length, 1, JSON.stringify(listed))
  assert.equal(listed[0].name, 'clip')
  projectFolder = join(listed[0].subtitle_path, '..')
  assert.ok(existsSync(join(projectFolder, 'clip.mp4')), 'the project keeps its copy of the video')
  await shot('subtitles-generator-completed.png')
})

test('the editor plays the video from a line and keeps an edited line', { skip, timeout: 60000 }, async () => {
  await session.click(await session.waitFor('[data-testid="subtitle-row"] td'))
  await session.waitFor('[data-screen="SubtitleEditor"] [data-testid="subtitle-line"]')
  assert.deepEqual(await lineTexts(), ['Hello world.', 'Second line.'])

  // A click on the second line seeks there; playing goes on from it.
  const lines = await session.execute(`return Array.from(document.querySelectorAll('[data-testid="subtitle-line"]'))`)
  await waitFor('video metadata', async () => (await video('readyState')) >= 1)
  await session.click(Object.values(lines[1])[0])
  await waitFor('seeked to the line', async () => Math.abs((await video('currentTime')) - 1.5) < 0.05)
  await session.click(await session.find('[data-testid="play-button"]'))
  await waitFor('playing from the line', async () => (await video('currentTime')) > 1.7, { timeout: 15000 })
  await session.click(await session.find('[data-testid="play-button"]'))
  await waitFor('paused', async () => video('paused'))
  await session.waitForText('[data-testid="caption-overlay"]', 'Second line.')
  await shot('subtitles-editor-preview.png')

  // A new start time typed as seconds and a changed text, saved.
  const fields = await session.execute(`return Array.from(document.querySelectorAll('[data-testid="time-field"]'))`)
  const start = Object.values(fields[2])[0]
  await session.click(start)
  await session.type(start, `${keys.control}a${keys.control}1.75${keys.enter}`)
  const text = Object.values((await session.execute(`return document.querySelectorAll('[data-testid="line-text"]')`))[1])[0]
  await session.type(text, ' Edited')
  await session.waitForText('[data-testid="dirty-badge"]', 'UNSAVED')
  await session.click(await session.find('[data-testid="save-button"]'))
  await session.waitForText('[data-testid="dirty-badge"]', 'SAVED')
  const saved = JSON.parse(readFileSync(join(projectFolder, 'subtitles.json'), 'utf8'))
  assert.equal(saved[1].start_time, 1.75)
  assert.equal(saved[1].text, 'Second line. Edited')

  // Back to the generator and in again: the edit is still there.
  await session.click(await session.find('[data-screen="SubtitleEditor"] button[aria-label="Back"]'))
  await session.click(await session.waitFor('[data-screen="SubtitleGenerator"] [data-testid="subtitle-row"] td'))
  await session.waitFor('[data-screen="SubtitleEditor"] [data-testid="subtitle-line"]')
  assert.deepEqual(await lineTexts(), ['Hello world.', 'Second line. Edited'])
  assert.equal((await timeTexts())[2], '00:01.75')
})

test('a styled copy of the video is exported through the save dialog', { skip, timeout: 90000 }, async () => {
  await clickText('[data-screen="SubtitleEditor"] [role="tab"]', 'Styles')
  // bottom -> middle -> top
  await session.click(await session.waitFor('[data-testid="position-button"]'))
  await session.click(await session.find('[data-testid="position-button"]'))
  await session.waitFor('[data-testid="position-button"][aria-label="Position: top"]')
  await shot('subtitles-editor-styles.png')
  await clickText('[data-testid="export-button"]', 'Export Video')
  await session.waitForText('[role="alert"], [role="status"]', 'Video exported successfully!', 60000)

  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_type', '-of', 'json', exported], { encoding: 'utf8' }))
  assert.ok(Math.abs(Number(probe.format.duration) - 3) < 0.2, JSON.stringify(probe))
  assert.deepEqual(probe.streams.map((s) => s.codec_type).sort(), ['audio', 'video'])
  // The second line at 2 s, drawn in the top band and centred.
  const box = changedBox(2)
  assert.ok(box, 'no subtitle in the frame')
  assert.ok(box.top >= 15 && box.bottom <= height / 3, JSON.stringify(box))
  assert.ok(Math.abs((box.left + box.right) / 2 - width / 2) < 8, JSON.stringify(box))
})

test('the row menu renames and deletes the project', { skip, timeout: 30000 }, async () => {
  await session.click(await session.find('[data-screen="SubtitleEditor"] button[aria-label="Back"]'))
  const row = '[data-screen="SubtitleGenerator"] [data-testid="subtitle-row"]'
  await session.click(await session.waitFor(`${row} [data-testid="row-menu-button"]`))
  await clickText(`${row} [role="menuitem"]`, 'Rename')
  const input = await session.waitFor('[data-testid="rename-dialog"] input')
  await session.type(input, `${keys.control}a${keys.control}Harbour tour${keys.enter}`)
  await session.waitForText(`${row} [data-testid="row-name"]`, 'Harbour tour')
  assert.equal((await projects())[0].name, 'Harbour tour')

  await session.click(await session.find(`${row} [data-testid="row-menu-button"]`))
  await clickText(`${row} [role="menuitem"]`, 'Delete')
  await clickText('[role="dialog"] button', 'Delete')
  await session.waitForText('[data-screen="SubtitleGenerator"]', 'No subtitle projects yet')
  assert.deepEqual(await projects(), [])
  assert.equal(existsSync(projectFolder), false, 'project folder removed')
})
