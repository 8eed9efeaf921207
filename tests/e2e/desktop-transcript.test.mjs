// A transcript in the real window: opened from the library, played from a
// timestamp through the media server, one group edited and saved to disk,
// and exported as TXT through the host's save dialog.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { buildDir, findWindow, privateEnvironment, screenshot, waitFor } from './lib/desktop.mjs'
import { seedTranscription } from './lib/library.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const itemId = '1718012345678'
const transcript = [
  'Audio File: standup.wav',
  'Language: de',
  'Duration: 00:00:12',
  'Speaker Detection: enabled',
  '==================================================',
  '',
  // Four lines of one speaker make one paragraph shown as two groups of two.
  'SPEAKER_1 [00:00:00]: Good morning everyone.',
  'SPEAKER_1 [00:00:02]: Let us look at the numbers from Jose.',
  'SPEAKER_1 [00:00:04]: They came in late.',
  'SPEAKER_1 [00:00:06]: Sorry about that.',
  'SPEAKER_2 [00:00:08]: Thanks for joining the call.',
  'SPEAKER_2 [00:00:10]: Sales went up this week.',
  '',
].join('\n')

let session
let env
let home
let item
let exportPath
let answersFile

// W3C element lookup by XPath, for buttons known only by their text.
async function findXPath(expression) {
  const found = await session.request('POST', session.session('/element'), { using: 'xpath', value: expression })
  return Object.values(found)[0]
}
const button = (text) => waitFor(`button "${text}"`, () => findXPath(`//button[normalize-space()='${text}']`).catch(() => null))

const pageValue = async (body, args) => {
  const answer = await session.evaluate(body, args)
  if (answer.error) throw new Error(answer.error)
  return answer.value
}
// A table row has no box of its own for WebDriver; its first cell does.
const libraryRow = (timeout) => session.waitFor(`[data-testid="file-row"][data-row-id="${itemId}"] td`, timeout)
const clockSeconds = (text) => {
  const [minutes, seconds] = text.split(':').map(Number)
  return minutes * 60 + seconds
}

before(async () => {
  ;({ env, home } = privateEnvironment())
  env.APP_DATA_DIR = join(home, 'appdata')
  item = seedTranscription(env.APP_DATA_DIR, {
    id: itemId,
    name: 'Weekly standup',
    audioFile: 'standup.wav',
    seconds: 12,
    transcript,
  })
  mkdirSync(join(home, 'exports'))
  exportPath = join(home, 'exports', 'standup notes.txt')
  answersFile = join(home, 'dialog-answers.json')
  writeFileSync(answersFile, JSON.stringify([exportPath]))
  env.QV_TEST_DIALOG_ANSWERS = answersFile
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
})

after(async () => {
  await session?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

test('the library row opens the transcript with its speakers, groups and audio', async () => {
  await session.click(await libraryRow(20000))
  await session.waitFor('[data-screen="TranscriptView"]')
  await session.waitFor('[data-group-text]')
  const shown = await pageValue(`
    const texts = (css) => [...document.querySelectorAll(css)].map((e) => e.textContent.trim())
    return {
      name: texts('[data-testid="transcript-name"]'),
      speakers: texts('[data-testid="speaker-heading"]'),
      groups: texts('[data-group-text]'),
      stamps: texts('button[title="Click to jump to this timestamp"]'),
      badge: texts('[data-testid="edited-badge"]'),
    }`)
  assert.deepEqual(shown, {
    name: ['Weekly standup'],
    speakers: ['SPEAKER_1', 'SPEAKER_2'],
    groups: [
      'Good morning everyone. Let us look at the numbers from Jose.',
      'They came in late. Sorry about that.',
      'Thanks for joining the call.',
      'Sales went up this week.',
    ],
    stamps: ['(00:00)', '(00:04)', '(00:08)', '(00:10)'],
    badge: [],
  })
  // The duration comes from the audio itself, loaded through the media server.
  await waitFor('audio duration', async () => (await session.text(await session.find('[data-testid="duration"]'))) === '00:12')
  // The window as X shows it: the driver's own screenshot never answers
  // while compositing is off.
  const dir = join(buildDir, 'test-results', 'screenshots')
  mkdirSync(dir, { recursive: true })
  const shot = await screenshot(await waitFor('window', () => findWindow(undefined, env)), join(dir, 'desktop-transcript.png'))
  assert.ok(shot.colours > 50, `${shot.colours} colours`)
})

test('a timestamp starts playback there and the play head moves on', async () => {
  const stamps = await session.request('POST', session.session('/elements'), {
    using: 'css selector',
    value: 'button[title="Click to jump to this timestamp"]',
  })
  // (00:04) starts the group of the segments at 4 and 6 s.
  await session.click(Object.values(stamps[1])[0])
  const playing = () => pageValue(`return document.querySelector('[data-testid="play-pause"]').dataset.playing`)
  await waitFor('playing', async () => (await playing()) === 'true')
  const clock = await session.find('[data-testid="current-time"]')
  // Past the jump target: the audio really plays from 00:04 on.
  await waitFor('play head past 00:04', async () => clockSeconds(await session.text(clock)) >= 5, { timeout: 10000 })
  await session.click(await session.find('[data-testid="play-pause"]'))
  await waitFor('paused', async () => (await playing()) === 'false')
  const stopped = await pageValue(`return document.querySelector('audio').currentTime`)
  assert.ok(stopped >= 5 && stopped < 8, `paused at ${stopped}`)
  const active = await pageValue(`return [...document.querySelectorAll('[data-active="true"] [data-group-text]')].map((e) => e.textContent)`)
  assert.deepEqual(active, ['They came in late. Sorry about that.'])
})

test('an edited group is saved into transcript.txt and marks the transcript edited', async () => {
  await session.click(await button('Edit Transcript'))
  await session.waitFor('[data-testid="edit-banner"]')
  await session.click(await session.find('[data-group-text]'))
  const box = await session.waitFor('[role="dialog"] textarea')
  assert.equal(
    await pageValue(`return document.querySelector('[role="dialog"] textarea').value`),
    'Good morning everyone. Let us look at the numbers from Jose.',
  )
  // Select all, then type over it: a corrected name, its accent kept through to disk.
  // (The driver keeps Control held to the end of one call, so two calls.)
  await session.type(box, '\uE009a')
  await session.type(box, 'Good morning everyone. Let us look at the numbers from José.')
  assert.equal(
    await pageValue(`return document.querySelector('[role="dialog"] textarea').value`),
    'Good morning everyone. Let us look at the numbers from José.',
  )
  await session.click(await button('Done'))
  await waitFor('dialog closed', async () => !(await pageValue(`return !!document.querySelector('[role="dialog"]')`)))
  const staged = await pageValue(`
    const group = document.querySelector('[data-edited="true"]')
    return group && group.querySelector('[data-group-text]').textContent`)
  assert.equal(staged, 'Good morning everyone. Let us look at the numbers from José.')
  // Nothing reaches the disk before the save.
  assert.equal(readFileSync(join(item, 'transcript.txt'), 'utf8'), transcript)

  await session.click(await button('Save Changes'))
  await session.waitFor('[data-testid="edited-badge"]')
  // The header (the language above all) stays, and every segment keeps its
  // own line and time, as the back end wrote them.
  assert.equal(
    readFileSync(join(item, 'transcript.txt'), 'utf8'),
    [
      'Audio File: standup.wav',
      'Language: de',
      'Duration: 00:00:12',
      'Speaker Detection: enabled',
      '==================================================',
      '',
      'SPEAKER_1 [00:00:00]: Good morning everyone.',
      '',
      'SPEAKER_1 [00:00:02]: Let us look at the numbers from José.',
      '',
      'SPEAKER_1 [00:00:04]: They came in late.',
      '',
      'SPEAKER_1 [00:00:06]: Sorry about that.',
      '',
      'SPEAKER_2 [00:00:08]: Thanks for joining the call.',
      '',
      'SPEAKER_2 [00:00:10]: Sales went up this week.',
      '',
    ].join('\n'),
  )
  assert.equal(JSON.parse(readFileSync(join(item, 'metadata.json'), 'utf8')).edited, true)
  assert.equal(await pageValue(`return !!document.querySelector('[data-testid="edit-banner"]')`), false)
})

test('Download TXT writes the edited transcript to the path the save dialog answered', async () => {
  await session.click(await button('Download TXT'))
  await waitFor('exported file', () => existsSync(exportPath), { timeout: 10000 })
  assert.equal(
    readFileSync(exportPath, 'utf8'),
    [
      'Weekly standup',
      'Duration: 00:12 | Language: English',
      '',
      '-'.repeat(48),
      '',
      'SPEAKER_1',
      '(00:00) Good morning everyone. (00:02) Let us look at the numbers from José. (00:04) They came in late. (00:06) Sorry about that.',
      '',
      'SPEAKER_2',
      '(00:08) Thanks for joining the call. (00:10) Sales went up this week.',
      '',
      '',
    ].join('\n'),
  )
  // The one scripted answer was taken.
  assert.deepEqual(JSON.parse(readFileSync(answersFile, 'utf8')), [])
})

test('reopened from the library, the transcript shows the saved edit with every timestamp', async () => {
  await session.click(await findXPath(`//button[@aria-label='Back']`))
  await session.click(await libraryRow())
  await session.waitFor('[data-testid="edited-badge"]')
  const shown = async () => pageValue(`
    const texts = (css) => [...document.querySelectorAll(css)].map((e) => e.textContent.trim())
    return { groups: texts('[data-group-text]'), stamps: texts('button[title="Click to jump to this timestamp"]') }`)
  // Read back from disk, the paragraphs and their jump points are those shown before the save.
  await waitFor('saved text shown', async () => (await shown()).groups[0]?.endsWith('José.'))
  assert.deepEqual(await shown(), {
    groups: [
      'Good morning everyone. Let us look at the numbers from José.',
      'They came in late. Sorry about that.',
      'Thanks for joining the call.',
      'Sales went up this week.',
    ],
    stamps: ['(00:00)', '(00:04)', '(00:08)', '(00:10)'],
  })
})
