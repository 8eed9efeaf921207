// A user transcribes a file end to end in the real window: a new workspace,
// a file picked through the open dialog, the missing model downloaded from a
// loopback mirror through the dialog, the job's progress in its row, the
// finished transcript opened, and the row deleted. Then a link imported from
// the same loopback server (the real yt-dlp) is filed once under its title,
// and an open transcript follows a move of the storage folder.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { buildDir, settledShot, waitFor } from './lib/desktop.mjs'
import { missingBuildOutputs, startScriptedApp } from './lib/model-rig.mjs'

const missing = missingBuildOutputs()
const skip = missing.length > 0 ? `needs ${missing.join(', ')}` : false
const shots = join(buildDir, 'test-results', 'screenshots')
const workspaceName = 'Field Interviews'
const script = {
  language: 'fr',
  segments: [{ start: 0, end: 2, words: [[' Bonjour', 0], [' tout', 0.6], [' le', 1.2], [' monde.', 1.5]]}],
}
const spokenText = 'Bonjour tout le monde.'

let session
let mirror
let home
let dataDir
let transcriptFile
let answersFile

before(async () => {
  if (skip) return
  mkdirSync(shots, { recursive: true })
  ;({ home, dataDir, mirror, session } = await startScriptedApp({
    script,
    prepare: (dir) => {
      mkdirSync(join(dir, 'media'))
      const wav = join(dir, 'media', 'team-meeting.wav')
      execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=3', '-ar', '16000', '-ac', '1', wav])
      return [wav]
    },
    // A recording to import by its link, and the program that fetches it.
    served: (dir) => ({ 'board-review.wav': readFileSync(join(dir, 'media', 'team-meeting.wav')) }),
    programs: ['yt_dlp'],
  }))
  answersFile = join(home, 'dialog-answers.json')
})

after(async () => {
  await session?.close()
  await mirror?.close()
  // The copied app and programs are large; leave no copy behind.
  if (home) rmSync(home, { recursive: true, force: true })
})

const host = (command, args) => session.invokeHost(command, args)
const shot = (name) => settledShot(session, join(shots, name))
const clickText = (css, text, timeout) => session.clickText(css, text, timeout)

async function activeWorkspace() {
  const id = (await host('get_active_workspace')).value
  return (await host('list_workspaces')).value?.find((workspace) => workspace.id === id)
}

async function rowStatus() {
  return session.execute(`
    const row = document.querySelector('[data-testid="file-row"]')
    return row && { status: row.dataset.status, badge: row.querySelector('[data-testid="status-badge"]').textContent }`)
}

test('the offline user lands on the Dashboard', { skip }, async () => {
  await session.waitFor('[data-screen="DashboardView"]', 30000)
  await session.waitForText('[data-screen="DashboardView"] h2', 'Recent')
  await shot('transcribe-dashboard.png')
})

test('a workspace made in the switcher becomes the active one', { skip }, async () => {
  await session.click(await session.waitFor('[data-testid="workspace-switcher"]'))
  await clickText('[role="menu"] button', 'Create Workspace')
  const dialog = '[data-testid="create-workspace-dialog"]'
  await session.type(await session.waitFor(`${dialog} input`), workspaceName)
  await clickText(`${dialog} button`, 'Create Workspace')
  await session.waitForText('[data-testid="workspace-switcher"]', workspaceName)
  assert.equal((await activeWorkspace())?.name, workspaceName)
})

test('a picked file is transcribed after the missing model is downloaded', { skip, timeout: 60000 }, async () => {
  await clickText('[data-screen="DashboardView"] button', 'Start New')
  await clickText('[data-testid="upload-modal"] button', 'Browse Files')
  await session.waitForText('[data-testid="chosen-file"]', 'team-meeting.wav')
  await shot('transcribe-upload-dialog.png')

  await clickText('[data-testid="upload-modal"] button', 'Start Transcription')
  await session.waitFor('[data-testid="model-download-dialog"] [data-phase="idle"]')
  assert.ok(await session.findText('[data-testid="model-download-dialog"] h2', 'Model Required'))

  // Every text the row's badge shows from here on, however briefly.
  await session.execute(`
    window.__badges = []
    const seen = () => {
      const badge = document.querySelector('[data-testid="file-row"] [data-testid="status-badge"]')
      const text = badge && badge.textContent
      if (text && window.__badges[window.__badges.length - 1] !== text) window.__badges.push(text)
    }
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true })`)

  await clickText('[data-testid="model-download-dialog"] button', 'Download Model')
  await session.waitForText('[data-testid="model-download-dialog"] h2', 'Model Ready', 30000)
  assert.ok(mirror.requests.includes('GET /models/ggml-base.bin'), mirror.requests.join(', '))
  assert.ok(existsSync(join(dataDir, 'models', 'base', 'ggml-base.bin')), 'model installed')

  // The dialogs close and the job shows in the Dashboard's list.
  await waitFor('upload dialog closed', async () => !(await session.find('[data-testid="upload-modal"]').catch(() => null)))
  const done = await waitFor('finished row', async () => {
    const row = await rowStatus()
    return (row?.status === 'completed' || row?.status === 'failed') && row
  }, { timeout: 45000 })
  const toast = await session.execute(`return document.querySelector('[role="alert"], [role="status"]')?.textContent ?? ''`)
  assert.deepEqual(done, { status: 'completed', badge: 'Completed' }, toast)
  const badges = await session.execute('return window.__badges')
  // The row starts as "Preparing...", follows the engine's steps with a rising
  // percentage and ends completed.
  assert.equal(badges[0], 'Preparing...', JSON.stringify(badges))
  assert.equal(badges[badges.length - 1], 'Completed', JSON.stringify(badges))
  const percents = badges.map((text) => /^Transcribing (\d+)%$/.exec(text)?.[1]).filter(Boolean).map(Number)
  assert.ok(percents.length > 0, `no percentage shown: ${JSON.stringify(badges)}`)
  assert.deepEqual(percents, [...percents].sort((a, b) => a - b), JSON.stringify(badges))
  assert.ok(await session.findText('[data-testid="file-row"]', 'team-meeting'))
  await shot('transcribe-completed-row.png')

  // Filed in the workspace made above, the transcript on disk.
  const listed = await host('list_transcriptions', { workspaceId: (await activeWorkspace()).id })
  assert.equal(listed.value?.length, 1, JSON.stringify(listed))
  assert.equal(listed.value[0].name, 'team-meeting')
  transcriptFile = listed.value[0].transcriptPath
  assert.match(readFileSync(transcriptFile, 'utf8'), new RegExp(spokenText))

  // The length the engine measured is kept with the item: after a reload
  // the row shows it from the library.
  assert.equal(listed.value[0].duration, '00:03')
  await session.request('POST', session.session('/refresh'), {})
  await session.waitForText('[data-screen="DashboardView"] [data-testid="file-row"][data-status="completed"]', '00:03', 30000)
})

test('the finished transcript opens with the spoken text and the list comes back', { skip }, async () => {
  await session.click(await session.waitFor('[data-testid="file-row"] td'))
  await session.waitFor('[data-screen="TranscriptView"]')
  await session.waitForText('[data-testid="transcript-panel"]', spokenText)
  await session.waitForText('[data-testid="transcript-name"]', 'team-meeting')
  await shot('transcribe-transcript-view.png')
  await session.click(await session.find('[data-screen="TranscriptView"] button[aria-label="Back"]'))
  await session.waitFor('[data-screen="DashboardView"] [data-testid="file-row"][data-status="completed"]')
})

test('the row menu deletes the transcription from the list and the library', { skip }, async () => {
  await session.click(await session.waitFor('[data-testid="file-row"] [data-testid="row-menu-button"]'))
  await clickText('[data-testid="file-row"] [role="menuitem"]', 'Delete')
  await clickText('[role="dialog"] button, [role="alertdialog"] button', 'Delete')
  await waitFor('row gone', async () => !(await session.find('[data-testid="file-row"]').catch(() => null)))
  await session.waitForText('[data-screen="DashboardView"]', 'No recent transcriptions found')
  const listed = await host('list_transcriptions', { workspaceId: (await activeWorkspace()).id })
  assert.deepEqual(listed.value, [])
  assert.equal(existsSync(transcriptFile), false, 'transcript file removed')
})

test('a link import is filed once, under its title, also after a reload', { skip, timeout: 60000 }, async () => {
  await clickText('[data-screen="DashboardView"] button', 'Import from Cloud')
  const dialog = '[data-testid="cloud-modal"]'
  await session.type(await session.waitFor(`${dialog} input`), `${mirror.url}/board-review.wav`)
  await clickText(`${dialog} button`, 'Import File')
  await session.waitForText('[data-testid="fetched-file"]', 'board-review', 30000)
  await clickText(`${dialog} button`, 'Start Transcription')
  await waitFor('imported row done', async () => (await rowStatus())?.status === 'completed', { timeout: 45000 })

  const workspace = (await activeWorkspace()).id
  const listed = (await host('list_transcriptions', { workspaceId: workspace })).value
  assert.deepEqual(listed.map((item) => item.name), ['board-review'])
  // One folder in the library, holding the one copy of the audio.
  const folders = readdirSync(join(dataDir, 'transcripts', 'offline-user', workspace, 'Transcriptions'))
  assert.deepEqual(folders, [listed[0].id])
  const audio = readdirSync(join(dataDir, 'transcripts', 'offline-user', workspace, 'Transcriptions', listed[0].id))
    .filter((name) => /\.(mp3|wav|m4a|opus|webm)$/.test(name))
  assert.equal(audio.length, 1, audio.join(', '))

  await session.request('POST', session.session('/refresh'), {})
  await session.waitForText('[data-screen="DashboardView"] [data-testid="file-row"][data-status="completed"]', 'board-review', 30000)
})

test('an open transcript follows a move of the storage folder and saves there', { skip, timeout: 60000 }, async () => {
  await session.click(await session.waitFor('[data-testid="file-row"] td'))
  await session.waitForText('[data-testid="transcript-name"]', 'board-review')
  await session.waitForText('[data-testid="transcript-panel"]', spokenText)

  const moved = join(home, 'moved library')
  writeFileSync(answersFile, JSON.stringify([moved]))
  await session.click(await session.find('[data-testid="user-card"]'))
  await session.click(await session.waitFor("//button[@role='tab'][normalize-space()='General']"))
  await session.waitForText('[data-testid="storage-path"]', join(dataDir, 'transcripts'))
  await clickText('[role="dialog"] button', 'Change Location')
  await session.waitForText('[data-testid="storage-path"]', moved, 20000)
  await session.click(await session.find('[role="dialog"] button[aria-label="Close"]'))
  await waitFor('settings closed', async () => !(await session.execute('return document.querySelector(\'[data-testid="settings-backdrop"]\')')))

  await clickText('[data-screen="TranscriptView"] button', 'Edit Transcript')
  await session.click(await session.waitFor('[data-testid="transcript-panel"] [data-group]'))
  await session.type(await session.waitFor('[role="dialog"] textarea'), ' Amen.')
  await clickText('[role="dialog"] button', 'Done')
  await waitFor('edit dialog closed', async () => !(await session.execute('return document.querySelector(\'[role="dialog"]\')')))
  await session.settled()
  await clickText('[data-screen="TranscriptView"] button', 'Save Changes')
  await session.waitForText('[role="alert"], [role="status"]', 'Transcript saved successfully')

  const workspace = (await activeWorkspace()).id
  const [item] = (await host('list_transcriptions', { workspaceId: workspace })).value
  assert.ok(item.transcriptPath.startsWith(moved), item.transcriptPath)
  assert.match(readFileSync(item.transcriptPath, 'utf8'), /Amen\./)
  assert.equal(existsSync(join(dataDir, 'transcripts', 'offline-user')), false, 'nothing left in the old folder')
})
