// A user summarises a transcript in the real window: the AI Summary panel
// asks for the summary model, which downloads from a loopback mirror through
// the model dialog; the real summarize program then runs on a tiny random
// qwen2 model with its progress shown, the summary is kept beside the
// transcript and shown again on reopening, and Regenerate replaces it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createHash } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { buildDir, privateEnvironment, settledShot, waitFor } from './lib/desktop.mjs'
import { layOutApp, missingBuildOutputs, startModelMirror } from './lib/model-rig.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const summarizeProgram = join(buildDir, 'resources', 'brevin', 'summarize')
const modelGenerator = join(buildDir, 'tests', 'tiny_llm_gen')
const missing = [...missingBuildOutputs(), ...[summarizeProgram, modelGenerator].filter((path) => !existsSync(path))]
const skip = missing.length > 0 ? `needs ${missing.join(', ')}` : false
const shots = join(buildDir, 'test-results', 'screenshots')
const itemId = '1718012345678'
const modelFile = 'qwen2.5-1.5b-instruct-q4_k_m.gguf'
const drawer = '[data-testid="ai-summary-drawer"]'
const dialog = '[data-testid="model-download-dialog"]'

// Long enough to be summarised in several chunks, so each step shows.
function transcriptText() {
  const words = ['budget', 'release', 'testing', 'design', 'review', 'schedule', 'costs', 'team', 'customers', 'plan']
  const lines = ['Audio File: planning.wav', 'Language: de', 'Duration: 00:30:00', 'Speaker Detection: enabled', '='.repeat(50), '']
  for (let i = 0; i < 40; i++) {
    const text = Array.from({ length: 20 }, (_, w) => words[(i * 7 + w * 3) % words.length]).join(' ')
    const minutes = String(Math.floor(i / 2)).padStart(2, '0')
    lines.push(`SPEAKER_${(i % 2) + 1} [00:${minutes}:${i % 2 ? '30' : '00'}]: ${text}.`, '')
  }
  return lines.join('\n')
}

let session
let mirror
let home
let item

before(async () => {
  if (skip) return
  let env
  ;({ home, env } = privateEnvironment())
  const binary = layOutApp(home, ['summarize'])
  const model = join(home, 'tiny.gguf')
  execFileSync(modelGenerator, [model, '--context', '2048'])
  const bytes = readFileSync(model)
  mirror = await startModelMirror({ [modelFile]: bytes })
  const digest = (kind) => createHash(kind).update(bytes).digest('hex')
  writeFileSync(
    join(home, 'catalogue.json'),
    JSON.stringify({ 'summary-qwen': { file_name: modelFile, size_bytes: bytes.length, sha256: digest('sha256'), sha1: digest('sha1') } }),
  )

  const dataDir = join(home, 'appdata')
  item = join(dataDir, 'transcripts', 'offline-user', 'personal', 'Transcriptions', itemId)
  mkdirSync(item, { recursive: true })
  writeFileSync(join(item, 'transcript.txt'), transcriptText())
  writeFileSync(
    join(item, 'metadata.json'),
    JSON.stringify({ transcription_id: itemId, name: 'Planning meeting', created_at: '2024-06-10T09:30:00Z', duration: '30:00', language: 'de' }),
  )
  Object.assign(env, {
    APP_DATA_DIR: dataDir,
    QUORVANE_MODEL_SOURCE: mirror.url,
    QUORVANE_MODEL_CATALOGUE: join(home, 'catalogue.json'),
    // A tiny model needs no more; spinning threads only slow a shared machine.
    QV_ENGINE_THREADS: '1',
    OMP_WAIT_POLICY: 'PASSIVE',
  })
  mkdirSync(shots, { recursive: true })
  session = await DesktopSession.start({ env, binary })
  await session.setScriptTimeout(20000)
})

after(async () => {
  await session?.close()
  await mirror?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

const shot = (name) => settledShot(session, join(shots, name))
const clickText = (css, text, timeout) => session.clickText(css, text, timeout)

const paragraph = () => session.execute(`return document.querySelector('${drawer} [data-testid="summary-paragraph"]')?.textContent ?? null`)
const drawerOpen = () => session.execute(`return document.querySelector('${drawer}')?.dataset.open === 'true'`)
const summaryFile = () => join(item, 'summary.txt')
// What the panel shows of the file: the paragraph under its last heading.
const writtenParagraph = () => readFileSync(summaryFile(), 'utf8').split('SUMMARY:\n')[1].trim()

// Every progress text and toast the page shows from now on, however briefly,
// and every summary-progress event the host sends (the page may draw two
// quick ones as one).
async function watchMessages() {
  await session.execute(`
    window.__progress = []
    window.__toasts = []
    const note = (list, el) => {
      const text = el && el.textContent.trim()
      if (text && list[list.length - 1] !== text) list.push(text)
    }
    new MutationObserver(() => {
      note(window.__progress, document.querySelector('[data-testid="summary-progress"]'))
      note(window.__toasts, document.querySelector('[role="status"], [role="alert"]'))
    }).observe(document.body, { subtree: true, childList: true, characterData: true })
    window.__events = []
    const ipc = window.__QV_IPC__
    const handler = ipc.transformCallback((message) => window.__events.push(message.payload), false)
    ipc.invoke('plugin:event|listen', { event: 'summary-progress', target: { kind: 'Any' }, handler })`)
}
const watched = () => session.execute('return { progress: window.__progress, toasts: window.__toasts, events: window.__events }')

// Each of expected appears in seen, in this order.
function assertInOrder(seen, expected) {
  let at = -1
  for (const item of expected) {
    const next = seen.indexOf(item, at + 1)
    assert.ok(next > at, `"${item}" missing or out of order in ${JSON.stringify(seen)}`)
    at = next
  }
}

test('the transcript opens and its AI Summary panel offers a summary', { skip }, async () => {
  await session.click(await session.waitFor(`[data-testid="file-row"][data-row-id="${itemId}"] td`, 30000))
  await session.waitFor('[data-screen="TranscriptView"]')
  await clickText('[data-screen="TranscriptView"] button', 'AI Summary')
  await waitFor('panel open', drawerOpen)
  await session.waitForText(`${drawer} button`, 'Generate Summary')
  assert.ok(await session.findText(drawer, 'Generate a summary of this transcription'))
  await shot('summary-panel-empty.png')
})

test('Generate asks for the model, which downloads from the mirror and then summarises', { skip, timeout: 90000 }, async () => {
  await clickText(`${drawer} button`, 'Generate Summary')
  await session.waitFor(`${dialog} [data-phase="idle"]`)
  assert.ok(await session.findText(`${dialog} h2`, 'Model Required'))
  assert.ok(await session.findText(dialog, 'Qwen 2.5-1.5B Instruct'))
  await shot('summary-model-required.png')

  await watchMessages()
  await clickText(`${dialog} button`, 'Download Model')
  await session.waitForText(`${dialog} h2`, 'Model Ready', 30000)
  assert.ok(mirror.requests.includes(`GET /models/${modelFile}`), mirror.requests.join(', '))

  const shown = await waitFor('summary shown', paragraph, { timeout: 60000 })
  assert.equal(shown, writtenParagraph())
  assert.ok(shown.length > 0)
  const { progress, toasts, events } = await watched()
  assertInOrder(toasts, ['Model downloaded! Starting generation...', 'Summary generated successfully'])
  assertInOrder(progress, ['Starting AI summarization...', 'Generating summary...'])
  // The host's steps in the order the program took them, a chunk at a time.
  const steps = events.map((event) => `${event.progress} ${event.message}`)
  assertInOrder(steps, ['0 Starting AI summarization...', '10 Loading AI model...', '30 Analyzing transcript...',
    '60 Generating summary...', '60 Generating summary...', '100 Summary complete!'])
  // Filed with the transcription.
  const metadata = JSON.parse(readFileSync(join(item, 'metadata.json'), 'utf8'))
  assert.equal(metadata.hasSummary, true)
  assert.equal(metadata.summaryPath, summaryFile())
  assert.equal(metadata.name, 'Planning meeting')
  await shot('summary-panel-summary.png')
})

test('closing and reopening the panel shows the kept summary without a new run', { skip }, async () => {
  const before = statSync(summaryFile())
  await session.click(await session.find(`${drawer} button[aria-label="Close AI Summary"]`))
  await waitFor('panel closed', async () => !(await drawerOpen()))
  await clickText('[data-screen="TranscriptView"] button', 'AI Summary')
  await waitFor('panel open', drawerOpen)
  assert.equal(await waitFor('summary shown', paragraph), writtenParagraph())
  const after = statSync(summaryFile())
  assert.equal(after.ino, before.ino)
  assert.equal(after.mtimeMs, before.mtimeMs)
})

test('Regenerate writes a new summary', { skip, timeout: 60000 }, async () => {
  const before = statSync(summaryFile())
  await watchMessages()
  await clickText(`${drawer} button`, 'Regenerate')
  await waitFor('new summary file', () => statSync(summaryFile()).ino !== before.ino, { timeout: 45000 })
  await waitFor('regenerated', async () => (await watched()).toasts.includes('Summary generated successfully'), { timeout: 15000 })
  const { progress } = await watched()
  assert.ok(progress.includes('Generating summary...'), JSON.stringify(progress))
  assert.equal(await paragraph(), writtenParagraph())
})
