// The interface in French in the real window: chosen in the settings dialog,
// saved for the next start, and shown on the Dashboard, in the upload dialog and
// in the transcript view of a seeded transcription.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { buildDir, findWindow, privateEnvironment, screenshot, waitFor } from './lib/desktop.mjs'
import { seedTranscription } from './lib/library.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const itemId = '1718012345678'
const transcript = [
  'Audio File: reunion.wav',
  'Language: fr',
  'Duration: 00:00:06',
  'Speaker Detection: enabled',
  '==================================================',
  '',
  'SPEAKER_1 [00:00:00]: Bonjour à tous.',
  'SPEAKER_2 [00:00:03]: Merci d’être venus.',
  '',
].join('\n')

let session
let env
let home
const shotDir = join(buildDir, 'test-results', 'screenshots')

const button = (text) => waitFor(`button "${text}"`, () => session.find(`//button[normalize-space()='${text}']`).catch(() => null))
const pageList = (css, pick) =>
  session.evaluate(`return [...document.querySelectorAll(${JSON.stringify(css)})].map(${pick})`, []).then((answer) => answer.value)
const texts = (css) => pageList(css, '(e) => e.textContent.trim()')
const attributes = (css, name) => pageList(css, `(e) => e.getAttribute(${JSON.stringify(name)})`)
const savedLanguage = () => JSON.parse(readFileSync(join(env.APP_DATA_DIR, 'settings.json'), 'utf8')).ui_language

// Each of the French texts stands somewhere in the one element css matches.
async function assertShows(css, french) {
  const shown = (await texts(css))[0] ?? ''
  for (const text of french) assert.ok(shown.includes(text), `${css} shows "${text}"`)
}

async function shoot(name) {
  mkdirSync(shotDir, { recursive: true })
  const shot = await screenshot(await waitFor('window', () => findWindow(undefined, env)), join(shotDir, name))
  assert.ok(shot.colours > 50, `${name}: ${shot.colours} colours`)
}

before(async () => {
  ;({ env, home } = privateEnvironment())
  // The system speaks English, so the app starts in English until the user picks French.
  delete env.LANGUAGE
  delete env.LC_ALL
  delete env.LC_MESSAGES
  env.LANG = 'en_US.UTF-8'
  env.APP_DATA_DIR = join(home, 'appdata')
  seedTranscription(env.APP_DATA_DIR, { id: itemId, name: 'Réunion d’équipe', audioFile: 'reunion.wav', seconds: 6, transcript })
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
})

after(async () => {
  await session?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

test('French chosen in the settings dialog turns the Dashboard French at once and is saved', async () => {
  await session.waitFor('[data-screen="DashboardView"] [data-testid="file-row"] td', 20000)
  assert.deepEqual(await texts('[data-screen="DashboardView"] h1'), ['Dashboard'])
  await session.click(await session.find('[data-testid="user-card"]'))
  await session.click(await session.waitFor('option[value="fr"]'))
  await session.click(await button('Save Changes'))
  await waitFor('French sidebar', async () => (await texts('aside nav button')).includes('Tous les fichiers'))
  assert.equal(savedLanguage(), 'fr')
  // The confirmation already speaks the language just chosen.
  await waitFor('French toast', async () => (await texts('[data-slot="toast"]')).includes('Paramètres enregistrés'))
  await session.click(await waitFor('close button', () => session.find(`//*[@role='dialog']//button[@aria-label='Fermer']`).catch(() => null)))
  await waitFor('dialog closed', async () => (await texts('[role="dialog"]')).length === 0)

  assert.deepEqual(await texts('[data-screen="DashboardView"] h1'), ['Tableau de bord'])
  await assertShows('[data-screen="DashboardView"]', [
    'Vue d’ensemble de vos transcriptions et projets',
    'Sélectionner et transcrire',
    'Importer depuis YouTube',
    'Importer depuis le cloud',
    'Transcriptions récentes',
    'Nom du fichier',
    'Durée',
    'Terminé',
  ])
  await shoot('desktop-french-dashboard.png')
})

test('the upload dialog speaks French', async () => {
  // The whole import card is the button; "Commencer" is its label.
  await session.click(await session.find(`//button[contains(normalize-space(), 'Commencer')]`))
  await session.waitFor('[data-testid="upload-modal"]')
  assert.deepEqual(await texts('[data-testid="upload-modal"] h2'), ['Sélectionner et transcrire'])
  await assertShows('[data-testid="upload-modal"]', [
    'Choisissez un fichier ou faites-le glisser ici',
    'Parcourir les fichiers',
    'Types de fichiers pris en charge',
    'Choisir le modèle',
    'Identification des locuteurs',
    'Lancer la transcription',
    'Veuillez sélectionner un fichier audio pour continuer',
  ])
  assert.deepEqual((await texts('[data-testid="upload-modal"] select option')).slice(0, 5), [
    'Détection automatique', 'Anglais', 'Espagnol', 'Français', 'Allemand',
  ])
  await shoot('desktop-french-upload.png')
  await session.click(await session.find(`//*[@data-testid='upload-modal']//button[@aria-label='Fermer']`))
  await waitFor('upload dialog closed', async () => (await texts('[data-testid="upload-modal"]')).length === 0)
})

test('the transcript view, its side panel, edit banner and player speak French', async () => {
  await session.click(await session.find(`[data-testid="file-row"][data-row-id="${itemId}"] td`))
  await session.waitFor('[data-screen="TranscriptView"] [data-group-text]')
  const side = (await texts('[data-screen="TranscriptView"] h2')).slice(0, 2)
  assert.deepEqual(side, ['Exporter', 'Plus'])
  await assertShows('[data-screen="TranscriptView"]', [
    'Télécharger en PDF',
    'Télécharger en DOCX',
    'Afficher les horodatages',
    'Traduire',
    'Dans plus de 50 langues',
    'Renommer les locuteurs',
  ])
  assert.deepEqual(await texts('[data-group-text]'), ['Bonjour à tous.', 'Merci d’être venus.'])
  assert.ok((await attributes('button[title]', 'title')).includes('Cliquez pour aller à cet horodatage'))
  const labels = await attributes('[data-screen="TranscriptView"] button[aria-label]', 'aria-label')
  for (const french of ['Reculer de 10 s', 'Avancer de 10 s', 'Couper le son'])
    assert.ok(labels.includes(french), `player button "${french}"`)

  await session.click(await button('Modifier la transcription'))
  await session.waitFor('[data-testid="edit-banner"]')
  const banner = (await texts('[data-testid="edit-banner"]'))[0]
  assert.ok(banner.startsWith('Mode édition'), banner)
  assert.ok(banner.includes('Les modifications sont enregistrées lorsque vous cliquez sur « Enregistrer les modifications ».'), banner)
  await button('Enregistrer les modifications')
  await shoot('desktop-french-transcript.png')
  await session.click(await button('Annuler'))
})

test('the next start opens in French without asking', async () => {
  await session.close()
  session = await DesktopSession.start({ env })
  await session.waitFor('[data-screen="DashboardView"] [data-testid="file-row"] td', 20000)
  assert.deepEqual(await texts('[data-screen="DashboardView"] h1'), ['Tableau de bord'])
  assert.equal(savedLanguage(), 'fr')
})
