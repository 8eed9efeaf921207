// The library pages in the real window of a build without an account service: the
// Support button of the Dashboard and All Files, the Account tab of the local user, and
// All Files at a small window.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { mkdirSync, rmSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { buildDir, findWindow, privateEnvironment, screenshot, waitFor, windowGeometry } from './lib/desktop.mjs'
import { seedTranscription } from './lib/library.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const run = promisify(execFile)
const longName = 'Quarterly planning review with the regional sales teams and the product group, second session'
const items = [
  ['1718012345001', 'Weekly standup'],
  ['1718012345002', longName],
  ['1718012345003', 'Interview.final'],
]

let session
let env
let home

const pageValue = async (body, args) => {
  const answer = await session.evaluate(body, args)
  if (answer.error) throw new Error(answer.error)
  return answer.value
}
const button = (text) => session.waitFor(`//button[normalize-space()='${text}']`)
const toastText = () => pageValue(`return document.querySelector('[data-slot="toast"]')?.textContent ?? ''`)
const openPage = async (label) => {
  await session.click(await button(label))
  await session.waitFor(`[data-screen="${label === 'Dashboard' ? 'DashboardView' : 'AllFilesView'}"]`)
}

before(async () => {
  ;({ env, home } = privateEnvironment())
  env.APP_DATA_DIR = join(home, 'appdata')
  for (const [id, name] of items)
    seedTranscription(env.APP_DATA_DIR, { id, name, audioFile: 'a.wav', seconds: 12, transcript: 'SPEAKER_1 [00:00:00]: Hello.\n' })
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
  await session.waitFor('[data-screen="DashboardView"] [data-testid="file-row"] td', 20000)
})

after(async () => {
  await session?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

for (const page of ['Dashboard', 'All Files']) {
  test(`Support on ${page} opens its dialog, and a ticket is refused without an account service`, async () => {
    await openPage(page)
    await session.click(await session.waitFor(`[data-screen] [data-testid="support-button"]`))
    const dialog = await session.waitForText('[role="dialog"]', 'Get Support')
    assert.ok(dialog)
    await session.type(await session.waitFor('[role="dialog"] textarea'), `Nothing happens on ${page}`)
    await session.click(await session.waitFor(`//div[@role='dialog']//button[normalize-space()='Submit']`))
    await waitFor('refusal toast', async () => (await toastText()) === 'Failed to send support ticket. Please try again.')
    // The form stays as typed, ready for another try.
    assert.equal(await pageValue(`return document.querySelector('[role="dialog"] textarea').value`), `Nothing happens on ${page}`)
    await session.click(await session.waitFor(`//div[@role='dialog']//button[normalize-space()='Cancel']`))
    await waitFor('dialog closed', async () => !(await pageValue(`return !!document.querySelector('[role="dialog"]')`)))
  })
}

test('the Account tab of the local user offers nothing that leads to a login page', async () => {
  await session.click(await session.waitFor('[data-testid="user-card"]'))
  await session.waitForText('[role="tab"][aria-selected="true"]', 'Account')
  const shown = await pageValue(`
    const panel = document.querySelector('[role="tabpanel"][data-tab="account"]')
    return [...panel.querySelectorAll('button')].map((b) => b.textContent.trim())`)
  assert.deepEqual(shown, ['Save Changes'])
  await session.click(await session.waitFor(`//div[@role='dialog']//button[@aria-label='Close']`))
  await waitFor('settings closed', async () => !(await pageValue(`return !!document.querySelector('[data-testid="settings-backdrop"]')`)))
  assert.equal(await pageValue(`return !!document.querySelector('[data-testid="page-frame"]')`), true)
})

test('All Files and the Dashboard at 900x700 show the names, long ones cut with their full text as tooltip', async () => {
  const id = await waitFor('window', () => findWindow(undefined, env))
  await run('xdotool', ['windowsize', id, '900', '700'], { env })
  await waitFor('small window', async () => (await windowGeometry(id, env)).width === 900)
  await waitFor('layout at the new width', async () => (await pageValue('return window.innerWidth')) <= 900)
  // The toast of the refused ticket has gone by the time of the screenshots.
  await waitFor('no toast', async () => (await toastText()) === '', { timeout: 5000 })
  const dir = join(buildDir, 'test-results', 'screenshots')
  mkdirSync(dir, { recursive: true })
  for (const [page, screen, shown] of [['All Files', 'AllFilesView', 3], ['Dashboard', 'DashboardView', 3]]) {
    await openPage(page)
    const layout = await pageValue(`
      const box = (e) => e.getBoundingClientRect()
      const heads = [...document.querySelectorAll('[data-screen="${screen}"] thead th')]
        .filter((th) => getComputedStyle(th).display !== 'none')
        .map((th) => ({ text: th.textContent.trim(), left: box(th).left, right: box(th).right }))
      // The room a name has: its cell less the icon beside it.
      const names = [...document.querySelectorAll('[data-testid="row-name"]')].map((e) => ({
        title: e.title, room: box(e.parentElement.parentElement).right - box(e).left, cut: e.scrollWidth > e.clientWidth,
      }))
      return { heads, names, page: document.documentElement.scrollWidth, view: window.innerWidth }`)
    assert.ok(layout.page <= layout.view, `${page} scrolls sideways: ${layout.page} > ${layout.view}`)
    for (let i = 1; i < layout.heads.length; i++)
      assert.ok(layout.heads[i].left >= layout.heads[i - 1].right - 0.5, `${page} headers overlap: ${JSON.stringify(layout.heads)}`)
    assert.equal(layout.heads[0].text, 'File Name')
    assert.equal(layout.names.length, shown)
    for (const name of layout.names) assert.ok(name.room >= 160, `${page}: room for the name ${name.room} px`)
    const long = layout.names.find((n) => n.title === longName)
    assert.ok(long?.cut, `${page}: the long name is cut`)
    assert.ok(layout.names.filter((n) => n !== long).every((n) => !n.cut), `${page}: short names are whole`)
    await session.settled()
    const shot = await screenshot(id, join(dir, `desktop-${screen}-900x700.png`))
    assert.ok(shot.colours > 50, `${shot.colours} colours`)
  }
})
