// A user dictates a voice note in the real window: the test microphone of a
// private sound server is chosen in Settings (the server's default input
// hears only silence), speech played to its speaker shows up live in the
// Voice Notes box, Enter keeps it as a note with its recording, and the
// note survives a restart, copies to the desktop clipboard and is deleted.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { buildDir, privateEnvironment, settledShot, waitFor } from './lib/desktop.mjs'
import { makeScriptedModel } from './lib/model-rig.mjs'
import { startSoundServer } from './lib/sound-server.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const run = promisify(execFile)
const needed = [join(buildDir, 'quorvane'), join(buildDir, 'resources', 'brevin', 'dictation'), join(buildDir, 'tests', 'tiny_model_gen')]
const missing = needed.filter((path) => !existsSync(path))
const skip = missing.length > 0 ? `needs ${missing.join(', ')}` : false
const shots = join(buildDir, 'test-results', 'screenshots')
// Every utterance decodes to these words.
const script = { language: 'en', segments: [{ start: 0, end: 2, words: [[' Hello', 0], [' world.', 0.6]] }] }
const spoken = 'Hello world.'

let session
let sound
let home
let env
let dataDir
let speech

before(async () => {
  if (skip) return
  ;({ home, env } = privateEnvironment())
  dataDir = join(home, 'appdata')
  mkdirSync(join(dataDir, 'models', 'base'), { recursive: true })
  writeFileSync(join(dataDir, 'models', 'base', 'ggml-base.bin'), makeScriptedModel(home, script))

  speech = join(home, 'speech.wav')
  execFileSync('espeak-ng', ['-w', speech, 'hello there, this is a voice note'])
  sound = await startSoundServer(join(home, 'pulse'))
  Object.assign(env, {
    APP_DATA_DIR: dataDir,
    PULSE_SERVER: sound.address,
    QV_ENGINE_THREADS: '1',
    OMP_WAIT_POLICY: 'PASSIVE',
  })
  mkdirSync(shots, { recursive: true })
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
})

after(async () => {
  await session?.close()
  await sound?.stop()
  if (home) rmSync(home, { recursive: true, force: true })
})

const host = (command, args) => session.invokeHost(command, args)
const shot = (name) => settledShot(session, join(shots, name), '[data-testid="level-bars"]')
const clickText = (css, text, timeout) => session.clickText(css, text, timeout)

const settings = () => JSON.parse(readFileSync(join(dataDir, 'settings.json'), 'utf8'))
const boxValue = () => session.execute(`return document.querySelector('[data-testid="dictation-box"]').value`)
const cardTexts = () =>
  session.execute(`return [...document.querySelectorAll('[data-testid="note-card"]')].map((c) => c.textContent)`)

async function openVoiceNotes() {
  await session.waitFor('[data-screen="DashboardView"]', 30000)
  await session.click(await session.waitFor('[data-nav-id="Voice Note"]'))
  await session.waitFor('[data-screen="VoiceNoteView"]')
}

test('Settings lists the test microphone and keeps the choice', { skip }, async () => {
  await session.waitFor('[data-screen="DashboardView"]', 30000)
  const openGeneral = async () => {
    await session.click(await session.waitFor('[data-testid="user-card"]'))
    await clickText('[role="tab"]', 'General')
    await session.waitFor('[data-testid="microphone-section"]')
  }
  await openGeneral()
  // Without a choice the button names the server's default input.
  await session.waitForText('[data-testid="microphone-button"]', 'Quiet Input', 20000)
  await session.click(await session.find('[data-testid="microphone-button"]'))
  await session.waitForText('[role="option"]', 'Quiet Input (Default)')
  await shot('dictation-microphones.png')
  await clickText('[role="option"]', 'Test Microphone')
  await session.waitForText('[role="alert"], [role="status"]', 'Microphone updated')

  const devices = (await host('list_audio_devices')).value
  const microphone = devices.find((device) => device.name === 'Test Microphone')
  assert.ok(microphone, JSON.stringify(devices))
  assert.equal(settings().selected_microphone_id, microphone.id)

  // Closed and opened again, the dialog shows the stored choice.
  await session.click(await session.find('[role="dialog"] button[aria-label="Close"]'))
  await openGeneral()
  await session.waitForText('[data-testid="microphone-button"]', 'Test Microphone')
  await session.click(await session.find('[role="dialog"] button[aria-label="Close"]'))
})

test('speech shows up live, Enter after the stop keeps it as a note', { skip, timeout: 60000 }, async () => {
  await openVoiceNotes()
  await session.waitForText('[data-testid="notes-empty"]', 'No notes yet.')
  await session.click(await session.waitFor('[data-testid="dictation-start"]'))
  await session.waitFor('[data-testid="dictation-stop"]', 20000)
  await session.waitFor('[data-testid="level-bars"][data-active="true"]')

  // Only the chosen microphone hears the speaker.
  await sound.play(speech)
  await waitFor('live text', async () => (await boxValue()).includes(spoken), { timeout: 20000 })
  await shot('dictation-live.png')

  await session.click(await session.find('[data-testid="dictation-stop"]'))
  await session.waitFor('[data-testid="dictation-start"]', 20000)
  assert.equal(await boxValue(), spoken)

  await session.type(await session.find('[data-testid="dictation-box"]'), '\uE007')
  await waitFor('note card', async () => (await cardTexts()).length === 1)
  assert.equal(await boxValue(), '')
  const [card] = await cardTexts()
  assert.ok(card.includes(spoken) && card.includes('Rapid'), card)
  await shot('dictation-saved.png')

  const notes = (await host('list_notes', { workspaceId: 'personal' })).value
  assert.equal(notes.length, 1, JSON.stringify(notes))
  assert.equal(notes[0].content, spoken)
  assert.equal(notes[0].model, 'base')
  assert.ok(notes[0].audioPath && existsSync(notes[0].audioPath), JSON.stringify(notes[0]))
  // The recording holds the speech: a few seconds of 16 kHz mono.
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_entries', 'stream=sample_rate,channels:format=duration', '-of', 'json', notes[0].audioPath])
  const probe = JSON.parse(stdout)
  assert.equal(probe.streams[0].sample_rate, '16000')
  assert.equal(probe.streams[0].channels, 1)
  assert.ok(Number(probe.format.duration) > 2, stdout)
})

test('the note is still there after a restart and copies to the desktop clipboard', { skip }, async () => {
  await session.close()
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
  await openVoiceNotes()
  await waitFor('note card', async () => (await cardTexts()).length === 1)

  await session.click(await session.find('[data-testid="note-card"] button[title="Copy"]'))
  await session.waitForText('[data-testid="dictation-status"]', 'Copied!')
  // Another X client reads what the window put on the clipboard.
  const pasted = await waitFor('clipboard', async () => {
    const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard'], { env, timeout: 5000 })
    return stdout === spoken && stdout
  })
  assert.equal(pasted, spoken)
})

test('the note is deleted from the page and the library', { skip }, async () => {
  const notes = (await host('list_notes', { workspaceId: 'personal' })).value
  await session.click(await session.find('[data-testid="note-card"] button[title="Delete"]'))
  await session.waitForText('[data-testid="notes-empty"]', 'No notes yet.')
  assert.deepEqual((await host('list_notes', { workspaceId: 'personal' })).value, [])
  assert.equal(existsSync(notes[0].audioPath), false, 'the note folder went with it')
})
