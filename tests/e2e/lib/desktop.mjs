// Helpers for end-to-end tests of the real window under Xvfb: start the app
// with private data folders, find its window, take screenshots, close it.
import { spawn, execFile } from 'node:child_process'
import { closeSync, existsSync, mkdtempSync, mkdirSync, openSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'

const run = promisify(execFile)
export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
export const buildDir = process.env.QV_BUILD_DIR ?? join(repoRoot, 'build')
export const appBinary = join(buildDir, 'quorvane')
export const windowTitle = 'Quorvane - Audio & Video Transcription'

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

export async function waitFor(what, fn, { timeout = 20000, interval = 200 } = {}) {
  const deadline = Date.now() + timeout
  let last
  while (Date.now() < deadline) {
    try {
      // A probe that hangs (a child that never answers) must not outlast the deadline.
      const value = await withTimeout(Promise.resolve().then(fn), Math.max(1, deadline - Date.now()), `a probe of ${what}`)
      if (value) return value
    } catch (e) {
      last = e
    }
    await sleep(interval)
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`)
}

// A fresh home for one app run: data, state and config folders of its own.
export function privateEnvironment(extra = {}) {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-'))
  for (const dir of ['data', 'state', 'config', 'cache']) mkdirSync(join(home, dir), { recursive: true })
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_STATE_HOME: join(home, 'state'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      NO_AT_BRIDGE: '1',
      ...extra,
    },
  }
}

// privateEnvironment with the app's data folder (APP_DATA_DIR) made inside
// the private home.
export function privateAppEnvironment(extra = {}) {
  const { home, env } = privateEnvironment(extra)
  env.APP_DATA_DIR = join(home, 'appdata')
  mkdirSync(env.APP_DATA_DIR, { recursive: true })
  return { home, env }
}

// A window manager runs on the display: the root names a check window that exists
// and names itself, which a property left behind by a manager that died does not.
async function managerRuns(env) {
  const windowId = (text) => /window id # (0x[0-9a-f]+)/i.exec(text)?.[1]
  const root = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, timeout: 10000 })
  const id = windowId(root.stdout)
  if (!id) return false
  const check = await run('xprop', ['-id', id, '_NET_SUPPORTING_WM_CHECK'], { env, timeout: 10000 })
  return windowId(check.stdout) === id
}

const windowManagers = new Map()
// Maximize, fullscreen and activation need a window manager. On a busy machine it
// can take long to come up, so the wait is generous; one that quits first is
// started again, and what it said ends up in the error.
export async function ensureWindowManager(env = process.env) {
  const display = env.DISPLAY
  if (windowManagers.has(display)) return
  const logDir = mkdtempSync(join(tmpdir(), 'qv-wm-'))
  const logFile = join(logDir, 'openbox.log')
  let wm
  let ended = false
  let starts = 0
  const start = () => {
    starts++
    ended = false
    const log = openSync(logFile, 'a')
    wm = spawn('openbox', [], { stdio: ['ignore', log, log], detached: true, env })
    closeSync(log)
    wm.on('exit', () => (ended = true))
    wm.unref()
  }
  start()
  try {
    await waitFor(
      'window manager',
      async () => {
        if (await managerRuns(env)) return true
        // Another manager may already hold the display; only a missing one is started again.
        if (ended && starts < 3) start()
        return false
      },
      { timeout: 60000 },
    )
  } catch (error) {
    wm.kill()
    const said = existsSync(logFile) ? readFileSync(logFile, 'utf8').trim() : ''
    throw new Error(`${error.message} (openbox started ${starts} times${said ? `, said: ${said}` : ''})`)
  } finally {
    rmSync(logDir, { recursive: true, force: true })
  }
  windowManagers.set(display, wm)
}

// A second X server of the given size, for placement on other screens.
export async function startDisplay(width, height) {
  const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  const number = await new Promise((resolveNumber, reject) => {
    let text = ''
    server.stdout.on('data', (d) => {
      text += d
      if (text.includes('\n')) resolveNumber(text.trim())
    })
    server.on('exit', () => reject(new Error('Xvfb ended')))
  })
  const display = `:${number}`
  return {
    display,
    stop: () => {
      windowManagers.get(display)?.kill()
      windowManagers.delete(display)
      server.kill()
    },
  }
}

export function startApp(args = [], env = process.env) {
  const child = spawn(appBinary, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  child.stdout.on('data', (d) => (output += d))
  child.stderr.on('data', (d) => (output += d))
  const exited = new Promise((resolveExit) => child.on('exit', (code, signal) => resolveExit({ code, signal })))
  return { child, exited, output: () => output }
}

export async function findWindow(title = windowTitle, env = process.env) {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).catch(() => ({ stdout: '' }))
  const ids = stdout.split('\n').filter(Boolean)
  return ids.length ? ids[ids.length - 1] : null
}

export async function windowGeometry(id, env = process.env) {
  const { stdout } = await run('xwininfo', ['-id', id], { env })
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)?.[1])
  return {
    width: field('Width'),
    height: field('Height'),
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    viewable: stdout.includes('IsViewable'),
  }
}

// PNG of one window; also reports how many distinct colours it holds, so a
// blank (unpainted) window can be told from a rendered page.
export async function screenshot(id, path) {
  await run('import', ['-window', id, path])
  const { stdout } = await run('convert', [path, '-format', '%k', 'info:'])
  return { path, colours: Number(stdout.trim()) }
}

// The window as the X server shows it once the page has stopped moving; a
// blank (unpainted) window fails. `moving`: see DesktopSession.settled.
export async function settledShot(session, path, moving = null) {
  await session.settled(5000, moving)
  const { colours } = await screenshot(await findWindow(), path)
  if (colours <= 100) throw new Error(`${path} looks blank`)
}

export async function activeWindow() {
  const { stdout } = await run('xprop', ['-root', '_NET_ACTIVE_WINDOW'])
  const hex = /window id # (0x[0-9a-f]+)/i.exec(stdout)?.[1]
  return hex ? String(parseInt(hex, 16)) : null
}

export async function closeWindow(title = windowTitle, env = process.env) {
  await run('wmctrl', ['-c', title], { env })
}

export async function withTimeout(promise, ms, what) {
  let timer
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out: ${what}`)), ms)
  })
  try {
    return await Promise.race([promise, timeout])
  } finally {
    clearTimeout(timer)
  }
}
