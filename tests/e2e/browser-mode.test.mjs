// The built front end in a plain browser (no desktop host): the page loads, and the
// command wrappers answer their browser-mode values.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import {
  buildFrontEnd,
  buildProbe,
  launchBrowser,
  openPage,
  privateDir,
  removeDir,
  screenshot,
  startStaticServer,
} from './lib/browser.mjs'

let work
let server
let browser

before(async () => {
  work = privateDir()
  const site = join(work, 'site')
  const probe = join(work, 'probe')
  await Promise.all([buildFrontEnd(site), buildProbe(probe)])
  server = await startStaticServer([
    { prefix: '/', dir: site },
    { prefix: '/__probe/', dir: probe },
  ])
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.close()
  removeDir(work)
})

test('the built front end loads in a plain browser', async () => {
  const { context, page, pageErrors, refused } = await openPage(browser, `${server.url}/`)
  try {
    // Without an account service the offline user sees the frame at once.
    await page.getByTestId('page-frame').waitFor({ timeout: 15000 })
    assert.equal(await page.title(), 'Brevin — Audio Transcription')
    assert.equal(await page.evaluate(() => '__QV_IPC__' in window), false)
    await screenshot(page, 'browser-mode-start')
    assert.deepEqual(pageErrors, [])
    assert.deepEqual(refused, [])
  } finally {
    await context.close()
  }
})

test('the command wrappers answer their browser-mode values', async () => {
  const { context, page, pageErrors } = await openPage(browser, `${server.url}/__probe/`)
  try {
    await page.waitForFunction(() => window.__probe !== undefined, undefined, { timeout: 15000 })
    const r = await page.evaluate(() => window.__probe)
    assert.equal(r.failed, undefined)
    assert.equal(r.isDesktopShell, false)
    assert.equal(r.distributionMode, 'direct')
    assert.deepEqual(r.transcriptsPath, { value: '~/.local/share/Brevin/transcripts' })
    assert.deepEqual(r.settingsBefore, { value: { transcripts_base_path: null } })
    assert.deepEqual(r.settingsAfter, { value: { ui_language: 'de' } })
    assert.equal(r.activeUserStored, 'user-7')
    assert.deepEqual(r.updateCheck.value, {
      available: false,
      reason: 'browser_mode_no_desktop_updates',
      current_version: '0.0.0',
      channel: 'stable',
      release: null,
    })
    assert.deepEqual(r.downloadUpdate, { rejected: 'Update download is only available in desktop mode' })
    assert.deepEqual(r.audioDevices, { value: [] })
    // Wrappers without a browser-mode answer fail at once and follow their failure rule.
    assert.equal(r.transcribe.value.success, false)
    assert.match(r.transcribe.value.error, /not available/)
    assert.match(r.listWorkspaces.rejected, /not available/)
    assert.equal(r.downloadModel.value.success, false)
    assert.equal(typeof r.downloadModel.value.error, 'string')
    assert.deepEqual(r.supportEvent, { value: undefined })
    assert.deepEqual(pageErrors, [])
  } finally {
    await context.close()
  }
})
