// Translation in the real window: a transcript opened from the library is
// translated into Spanish by the real translate program over apertium, the
// view switches to the Spanish version and back, and the translation is
// exported as TXT.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { buildDir, findWindow, privateEnvironment, screenshot, waitFor } from './lib/desktop.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const itemId = '1718012345999'
const header = [
  'Audio File: pets.wav',
  'Language: en',
  'Duration: 00:00:06',
  'Speaker Detection: Enabled (2 speakers)',
  '='.repeat(60),
  '',
]
const transcript = [...header, 'SPEAKER_1 [00:00:00]: The cat is black.', '', 'SPEAKER_2 [00:00:03]: The house is red.', ''].join('\n')

let session
let env
let home
let item
let exportPath

async function findXPath(expression) {
  const found = await session.request('POST', session.session('/element'), { using: 'xpath', value: expression })
  return Object.values(found)[0]
}
const byXPath = (what, expression) => waitFor(what, () => findXPath(expression).catch(() => null))
const pageValue = async (body, args) => {
  const answer = await session.evaluate(body, args)
  if (answer.error) throw new Error(answer.error)
  return answer.value
}
const groups = () => pageValue(`return [...document.querySelectorAll('[data-group-text]')].map((e) => e.textContent.trim())`)
const versionName = () => pageValue(`return document.querySelector('[data-testid="version-button"]')?.textContent.trim() ?? null`)

before(async () => {
  ;({ env, home } = privateEnvironment())
  env.APP_DATA_DIR = join(home, 'appdata')
  item = join(env.APP_DATA_DIR, 'transcripts', 'offline-user', 'personal', 'Transcriptions', itemId)
  mkdirSync(item, { recursive: true })
  writeFileSync(join(item, 'transcript.txt'), transcript)
  writeFileSync(
    join(item, 'metadata.json'),
    JSON.stringify({ transcription_id: itemId, name: 'Pets', created_at: '2024-06-10T09:30:00Z', duration: '00:06', model: 'small' }),
  )
  mkdirSync(join(home, 'exports'))
  exportPath = join(home, 'exports', 'pets in spanish.txt')
  const answers = join(home, 'dialog-answers.json')
  writeFileSync(answers, JSON.stringify([exportPath]))
  env.QV_TEST_DIALOG_ANSWERS = answers
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
})

after(async () => {
  await session?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

test('Translate → Spanish files a Spanish version and shows it', async () => {
  await session.click(await session.waitFor(`[data-testid="file-row"][data-row-id="${itemId}"] td`, 20000))
  await session.waitFor('[data-group-text]')
  assert.deepEqual(await groups(), ['The cat is black.', 'The house is red.'])

  await session.click(await byXPath('Translate button', `//button[span[normalize-space()='Translate']]`))
  // The transcript is English, so the installed English pairs are offered.
  await session.click(await byXPath('Spanish entry', `//div[@data-testid='translate-modal']//option[normalize-space()='Spanish']`))
  const dir = join(buildDir, 'test-results', 'screenshots')
  mkdirSync(dir, { recursive: true })
  const shot = await screenshot(await waitFor('window', () => findWindow(undefined, env)), join(dir, 'desktop-translation.png'))
  assert.ok(shot.colours > 50, `${shot.colours} colours`)
  await session.click(await byXPath('dialog Translate', `//div[@data-testid='translate-modal']//button[normalize-space()='Translate']`))

  await waitFor('Spanish version shown', async () => (await versionName()) === 'Spanish', { timeout: 30000 })
  await waitFor('Spanish text', async () => (await groups())[0] === 'El gato es negro.')
  assert.deepEqual(await groups(), ['El gato es negro.', 'La casa es roja.'])

  // Speakers, stamps and the header stay as they were; the language names the target.
  const spanishFile = join(item, 'transcript_es.txt')
  assert.equal(
    readFileSync(spanishFile, 'utf8'),
    [
      ...header.map((line) => (line === 'Language: en' ? 'Language: es' : line)),
      'SPEAKER_1 [00:00:00]: El gato es negro.',
      '',
      'SPEAKER_2 [00:00:03]: La casa es roja.',
      '',
    ].join('\n'),
  )
  const metadata = JSON.parse(readFileSync(join(item, 'metadata.json'), 'utf8'))
  assert.deepEqual(metadata.translations, [{ filePath: spanishFile, languageCode: 'es', languageName: 'Spanish' }])
  assert.equal(metadata.name, 'Pets')
})

test('the version menu goes back to the original and to Spanish again', async () => {
  const choose = async (name) => {
    await session.click(await session.find('[data-testid="version-button"]'))
    await session.click(await byXPath(`${name} in the menu`, `//button[@role='menuitemradio'][normalize-space()='${name}']`))
    await waitFor(`${name} shown`, async () => (await versionName()) === name)
  }
  await choose('Original')
  await waitFor('English text', async () => (await groups())[0] === 'The cat is black.')
  await choose('Spanish')
  await waitFor('Spanish text', async () => (await groups())[0] === 'El gato es negro.')
})

test('Download TXT exports the Spanish version', async () => {
  await session.click(await byXPath('Download TXT', `//button[normalize-space()='Download TXT']`))
  await waitFor('exported file', () => existsSync(exportPath), { timeout: 10000 })
  const exported = readFileSync(exportPath, 'utf8')
  assert.match(exported, /\(00:00\) El gato es negro\./)
  assert.match(exported, /\(00:03\) La casa es roja\./)
  assert.doesNotMatch(exported, /The cat is black/)
})
