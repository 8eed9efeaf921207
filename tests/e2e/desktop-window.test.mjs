// The real window under Xvfb: it maps at its placed size showing the page
// with the app's icon, the desktop entry written at start names that icon, a
// second start hands over and exits 0 while the first comes forward, and
// closing the window ends the process with status 0.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import {
  activeWindow, closeWindow, ensureWindowManager, findWindow, privateEnvironment, screenshot, startApp,
  waitFor, windowGeometry, withTimeout,
} from './lib/desktop.mjs'

const run = promisify(execFile)

test('window shows the page, takes over a second start and closes cleanly', async () => {
  await ensureWindowManager()
  const { home, env } = privateEnvironment({ QV_LOG: '1' })
  const app = startApp([], env)
  try {
    const id = await waitFor('main window', () => findWindow())
    const geometry = await windowGeometry(id)
    assert.ok(geometry.viewable, 'window is mapped')
    assert.ok(geometry.width >= 900 && geometry.height >= 600, `size ${geometry.width}x${geometry.height}`)

    const shot = await waitFor('painted page', async () => {
      const s = await screenshot(id, join(home, 'window.png'))
      return s.colours > 8 ? s : null
    })
    assert.ok(shot.colours > 8, 'the page is not blank')

    const { stdout: icon } = await run('xprop', ['-id', id, '_NET_WM_ICON'])
    assert.match(icon, /Icon \(64 x 64\)/, 'the window carries the 64 x 64 icon')
    const data = join(home, 'data')
    const entry = await waitFor('desktop entry', () => {
      const file = join(data, 'applications', 'com.quorvane.transcription.desktop')
      return existsSync(file) && readFileSync(file, 'utf8')
    })
    assert.match(entry, /^Icon=com\.quorvane\.transcription$/m)
    assert.ok(existsSync(join(data, 'icons', 'hicolor', '64x64', 'apps', 'com.quorvane.transcription.png')))

    // Minimise, then a second start with a deep link must bring it back.
    await run('xdotool', ['windowminimize', id])
    await waitFor('minimised', async () => !(await windowGeometry(id)).viewable)
    const second = startApp(['quorvane://auth-callback?code=abc'], env)
    const secondExit = await withTimeout(second.exited, 15000, 'second start')
    assert.equal(secondExit.code, 0, second.output())
    await waitFor('hand-over logged', () => app.output().includes('Single instance triggered with args: ["'))
    await waitFor('window restored', async () => (await windowGeometry(id)).viewable)
    await waitFor('window active', async () => (await activeWindow()) === id)

    await closeWindow()
    const exit = await withTimeout(app.exited, 15000, 'exit after close')
    assert.equal(exit.code, 0, app.output())
  } finally {
    app.child.kill('SIGKILL')
  }
})
