// Updates in the real window: the front end is built against a loopback account
// service whose release function answers releases signed with a test key. The
// prompt offers the release, the installer downloads with progress (held halfway so
// the dialog can be sent to the background and brought back), and "Launch Installer"
// starts a stand-in installer that records that it ran. A mandatory release cannot be
// closed or put off, and a German interface shows the German prompt.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto'
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer, request } from 'node:http'
import { join } from 'node:path'
import { buildFrontEnd, privateDir, removeDir } from './lib/browser.mjs'
import { closeWindow, ensureWindowManager, privateEnvironment, sleep, waitFor } from './lib/desktop.mjs'
import { startStandin } from './lib/standin.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const releasePath = '/functions/v1/check-app-update'
const installerName = 'Quorvane-1.6.0-x86_64.AppImage'
const password = 'update-secret'

let work
let standin
let service
let dist
const keys = generateKeyPairSync('ed25519')
const publicKeyB64 = keys.publicKey.export({ type: 'spki', format: 'der' }).toString('base64')

// The stand-in installer: a script that notes its arguments and exits, padded so the
// download takes several progress steps.
const installer = Buffer.concat([
  Buffer.from('#!/bin/sh\nprintf "ran %s\\n" "$#" > "$QV_TEST_INSTALLER_RAN"\nexit 0\n'),
  randomBytes(4 * 1024 * 1024),
])
const installerSha256 = createHash('sha256').update(installer).digest('hex')

// The release function and the installer, in front of the account stand-in: every
// other request goes on to the stand-in unchanged.
function startReleaseService(target) {
  const state = { offer: null, checks: 0, hold: null, release: () => {} }
  const server = createServer((req, res) => {
    if (req.method === 'POST' && req.url === releasePath) {
      state.checks += 1
      req.resume()
      res.writeHead(200, { 'content-type': 'application/json' })
      res.end(JSON.stringify(state.offer ?? { available: false }))
      return
    }
    if (req.method === 'GET' && req.url === `/releases/${installerName}`) {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': installer.length })
      // The first half in pieces over about a second, so progress is reported on the
      // way; the second half waits until the test lets it go.
      const piece = installer.length / 64
      const sendHalf = async () => {
        for (let at = 0; at < installer.length / 2; at += piece) {
          res.write(installer.subarray(at, at + piece))
          await sleep(30)
        }
        await (state.hold ?? Promise.resolve())
        res.end(installer.subarray(installer.length / 2))
      }
      void sendHalf()
      return
    }
    const upstream = new URL(target)
    const forward = request(
      { host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers: req.headers },
      (answer) => {
        res.writeHead(answer.statusCode, answer.headers)
        answer.pipe(res)
      },
    )
    forward.on('error', () => res.destroy())
    req.pipe(forward)
  })
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`
      resolve({
        url,
        state,
        // The offer of version 1.6.0; its signed payload alone decides what it is.
        offer(signed) {
          const payload = JSON.stringify({
            version: '1.6.0',
            channel: 'stable',
            release_notes: 'Faster exports.\nFewer surprises.',
            installer_url: `${url}/releases/${installerName}`,
            installer_sha256: installerSha256,
            installer_size: installer.length,
            ...signed,
          })
          const signature = sign(null, Buffer.from(payload), keys.privateKey).toString('base64')
          state.offer = { available: true, release: { version: '1.6.0', signed_payload: payload, signature } }
        },
        holdDownload() {
          state.hold = new Promise((release) => (state.release = release))
        },
        stop: () => new Promise((done) => server.close(done)),
      })
    })
  })
}

before(async () => {
  work = privateDir('qv-updater-desktop-')
  standin = await startStandin()
  service = await startReleaseService(standin.url)
  dist = await buildFrontEnd(join(work, 'dist'), {
    settings: { VITE_ACCOUNT_SERVICE_URL: service.url, VITE_ACCOUNT_PUBLIC_KEY: standin.publicKey },
  })
})

after(async () => {
  service?.state.release()
  await service?.stop()
  await standin?.stop()
  removeDir(work)
})

// A window with its own data folders, signed in as a fresh user; settings are
// written before the start.
async function openSignedIn(t, name, settings = {}) {
  const { home, env } = privateEnvironment({
    QV_TEST_WEB_DIST: dist,
    UPDATE_PUBLIC_KEY_B64: publicKeyB64,
    QV_TEST_INSTALLER_RAN: join(work, `${name}-installer-ran.txt`),
  })
  env.APP_DATA_DIR = join(home, 'appdata')
  delete env.UPDATE_ALLOWED_HOSTS
  mkdirSync(env.APP_DATA_DIR)
  writeFileSync(join(env.APP_DATA_DIR, 'settings.json'), JSON.stringify(settings))
  const email = `${name}@example.test`
  await standin.control('/users', { email, password, user_metadata: { full_name: name } })

  const session = await DesktopSession.start({ env })
  t.after(() => session.close())
  await session.setScriptTimeout(20000)
  await session.type(await session.waitFor('#email', 30000), email)
  await session.type(await session.find('#password'), password)
  await session.click(await session.find('form button[type="submit"]'))
  await session.waitFor('[data-testid="page-frame"]', 30000)
  return { session, env }
}

const visibleTexts = (session, css) =>
  session.execute(
    `return Array.from(document.querySelectorAll(arguments[0])).filter((e) => e.offsetParent !== null || e.getClientRects().length).map((e) => e.textContent.trim())`,
    [css],
  )

const buttonTexts = (session, within) => visibleTexts(session, `${within} button:not([data-slot="dialog-close"])`)

async function pressEscape(session) {
  const active = await session.request('GET', session.session('/element/active'))
  await session.type(Object.values(active)[0], '\uE00C')
}

// A real press at the top left corner of the window, on the dimmed page beside any dialog.
async function pressBesideDialogs(session) {
  await session.request('POST', session.session('/actions'), {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', x: 5, y: 5, origin: 'viewport' },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  })
}

const percentShown = async (session) => Number((await visibleTexts(session, '[data-testid="update-percent"]'))[0]?.replace('%', ''))

test('a release is offered, downloaded in the background and its installer launched', async (t) => {
  service.offer({})
  service.holdDownload()
  const { session, env } = await openSignedIn(t, 'direct')

  await session.waitForText('[role="dialog"]', 'Installer Update Available', 20000)
  await session.waitForText('[role="dialog"]', '1.5.7 -> 1.6.0')
  await session.waitForText('[data-testid="release-notes"]', 'Faster exports.')

  // An ordinary release may be put aside by Escape or a press beside it, and comes
  // back through the About tab's "View Update".
  const promptShown = () => session.findText('[role="dialog"]', 'Installer Update Available')
  await pressEscape(session)
  await waitFor('prompt closed by Escape', async () => (await promptShown()) === null)
  await session.click(await session.find('[data-testid="user-card"]'))
  await session.click(await session.waitFor("//button[@role='tab'][normalize-space()='About']"))
  await session.waitForText('[data-testid="update-status"]', 'Update 1.6.0 (4 MB) is available.')
  await session.click(await session.find("//button[normalize-space()='View Update']"))
  await waitFor('prompt back', promptShown)
  await pressBesideDialogs(session)
  await waitFor('prompt closed by a press beside it', async () => (await promptShown()) === null)
  await session.click(await session.find("//button[normalize-space()='View Update']"))
  await session.click(await session.waitFor("//button[normalize-space()='Download Installer']"))

  // Halfway, the download waits: the dialog shows it under way.
  await session.waitForText('[data-testid="update-progress"]', 'Update 1.6.0')
  await session.waitForText('[data-testid="update-status"]', 'Downloading installer...')
  await waitFor('progress halfway', async () => (await percentShown(session)) >= 40)
  assert.deepEqual(await buttonTexts(session, '[data-testid="update-progress"]'), ['Continue in Background'])

  await session.click(await session.find("//button[normalize-space()='Continue in Background']"))
  await waitFor('dialog hidden', async () => (await session.findText('[data-testid="update-progress"]', 'Update')) === null)
  await pressBesideDialogs(session) // closes the settings dialog
  await waitFor('settings closed', async () => (await session.execute('return document.querySelector(\'[data-testid="settings-backdrop"]\')')) === null)
  const indicator = await session.waitFor('[data-testid="update-indicator"]')
  assert.match(
    await session.execute('return document.querySelector(\'[data-testid="update-indicator"]\').innerText'),
    /Downloading v1\.6\.0\s+\d+%/,
  )
  assert.equal(
    await session.execute('return document.querySelector(\'[data-testid="update-indicator"]\').title'),
    'Click to expand download details',
  )

  // Closing the window during the download asks first; a press beside the question
  // keeps downloading.
  await ensureWindowManager()
  await closeWindow()
  await session.waitForText('[role="alertdialog"]', 'Download in Progress', 20000)
  await session.waitForText('[role="alertdialog"]', 'Keep Downloading')
  await pressBesideDialogs(session)
  await waitFor('question closed', async () => (await session.findText('[role="alertdialog"]', 'Download in Progress')) === null)
  assert.ok(await session.find('[data-testid="update-indicator"]'), 'still downloading')

  // The indicator brings the dialog back; sent away again, the finished download
  // brings it back by itself.
  await session.click(indicator)
  await session.waitForText('[data-testid="update-progress"]', 'Update 1.6.0')
  await session.click(await session.find("//button[normalize-space()='Continue in Background']"))
  await session.waitFor('[data-testid="update-indicator"]')
  service.state.release()
  await session.waitForText('[data-testid="update-status"]', 'Installer for 1.6.0 downloaded and verified.', 20000)
  assert.equal(await percentShown(session), 100)
  assert.deepEqual(await buttonTexts(session, '[data-testid="update-progress"]'), ['Later', 'Launch Installer'])
  assert.equal(await session.execute('return document.querySelector(\'[data-testid="update-indicator"]\')'), null)

  await session.click(await session.find("//button[normalize-space()='Launch Installer']"))
  const ran = await waitFor('the installer ran', () =>
    existsSync(env.QV_TEST_INSTALLER_RAN) ? readFileSync(env.QV_TEST_INSTALLER_RAN, 'utf8') : null,
  )
  assert.equal(ran, 'ran 0\n')
})

test('a mandatory release in German cannot be closed or put off', async (t) => {
  service.offer({ mandatory: true })
  service.holdDownload()
  const { session } = await openSignedIn(t, 'mandatory', { ui_language: 'de' })

  await session.waitForText('[role="dialog"]', 'Update des Installationsprogramms verfügbar', 20000)
  await session.waitForText('[role="dialog"]', 'Versionshinweise')
  assert.deepEqual(await buttonTexts(session, '[role="dialog"]'), ['Installationsprogramm herunterladen'])
  assert.equal(await session.execute('return document.querySelector(\'[role="dialog"] [data-slot="dialog-close"]\')'), null)
  assert.ok(await session.find('[data-testid="update-overlay"]'), 'the veil covers the window')

  await pressEscape(session)
  await pressBesideDialogs(session)
  await sleep(300)
  assert.ok(await session.findText('[role="dialog"]', 'Update des Installationsprogramms verfügbar'), 'the prompt stays')

  await session.click(await session.find("//button[normalize-space()='Installationsprogramm herunterladen']"))
  await session.waitForText('[data-testid="update-status"]', 'Downloading installer...')
  await session.waitForText('[data-testid="update-progress"]', 'Please keep the app open until installer download finishes.')
  assert.deepEqual(await buttonTexts(session, '[data-testid="update-progress"]'), ['Updating...'])
  assert.equal(await session.execute('return document.querySelector(\'[data-testid="update-progress"] button\').disabled'), true)
  await pressEscape(session)
  await pressBesideDialogs(session)
  await sleep(300)
  assert.ok(await session.findText('[data-testid="update-progress"]', 'Update 1.6.0'), 'the progress dialog stays')

  service.state.release()
  await session.waitForText('[data-testid="update-progress"]', 'Required installer downloaded. Launch now to continue.', 20000)
  assert.deepEqual(await buttonTexts(session, '[data-testid="update-progress"]'), ['Launch Installer'])
  await pressEscape(session)
  await sleep(200)
  assert.ok(await session.findText('[data-testid="update-progress"]', 'Launch Installer'), 'no way around the launch')
})
