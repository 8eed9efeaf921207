// The shell's persistent behaviour in the real window: the start-up
// placement saved into settings.json, a resize restored after a restart, the
// support log's start and shutdown entries, and the URL-scheme handler.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import {
  closeWindow, ensureWindowManager, findWindow, privateEnvironment, sleep, startApp, startDisplay, waitFor,
  windowGeometry, withTimeout,
} from './lib/desktop.mjs'

const run = promisify(execFile)

const readSettings = (env) => JSON.parse(readFileSync(join(env.APP_DATA_DIR, 'settings.json'), 'utf8'))

async function runOnce(env, whileOpen = async () => {}) {
  await ensureWindowManager(env)
  const app = startApp([], env)
  try {
    // The window is shown only after its placement was applied and saved.
    const id = await waitFor('main window', () => findWindow(undefined, env))
    // Window events in the first moments after start are not persisted.
    await sleep(1200)
    await whileOpen(id)
    await closeWindow(undefined, env)
    const exit = await withTimeout(app.exited, 15000, 'exit after close')
    assert.equal(exit.code, 0, app.output())
  } finally {
    app.child.kill('SIGKILL')
  }
}

function freshEnv(display) {
  const { home, env } = privateEnvironment({ DISPLAY: display })
  env.APP_DATA_DIR = join(home, 'appdata')
  return env
}

test('1920x1080: a normal 1440x864 window, restored after a resize and restart', async () => {
  const screen = await startDisplay(1920, 1080)
  try {
    const env = freshEnv(screen.display)
    await runOnce(env)
    const first = readSettings(env)
    assert.equal(first.window_last_state, 'normal')
    assert.deepEqual(first.window_last_size, { width: 1440, height: 864 })

    await runOnce(env, async (id) => {
      await run('xdotool', ['windowsize', id, '1000', '700'], { env })
      await waitFor('resize saved', () => readSettings(env).window_last_size?.width === 1000, { timeout: 10000 })
    })
    await runOnce(env, async (id) => {
      const geometry = await windowGeometry(id, env)
      assert.deepEqual([geometry.width, geometry.height], [1000, 700])
    })

    const log = readFileSync(join(env.XDG_STATE_HOME, 'Quorvane', 'logs', 'support.log'), 'utf8')
      .trim().split('\n').map((line) => JSON.parse(line))
    // The page's own sign-in events (the offline user at start) come in between.
    const events = log.map((entry) => entry.event).filter((event) => !event.startsWith('auth.'))
    assert.deepEqual(events.slice(0, 2), ['app.startup', 'app.shutdown'])
    assert.deepEqual(log[0].context, { architecture: 'x86_64', platform: 'linux', version: '1.5.7' })

    const { stdout } = await run('xdg-mime', ['query', 'default', 'x-scheme-handler/quorvane'], { env })
    assert.equal(stdout.trim(), 'com.quorvane.transcription.desktop')
  } finally {
    screen.stop()
  }
})

test('1366x768: the window starts maximized', async () => {
  const screen = await startDisplay(1366, 768)
  try {
    const env = freshEnv(screen.display)
    await runOnce(env)
    assert.equal(readSettings(env).window_last_state, 'maximized')
  } finally {
    screen.stop()
  }
})
