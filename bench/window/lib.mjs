// Shared by the benchmarks that drive the real window: a private app folder,
// a copy of the built front end the page can also fetch plain files from, the
// WebDriver session, and the figures.
import { cpSync, mkdirSync, readdirSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { privateAppEnvironment, repoRoot } from '../../tests/e2e/lib/desktop.mjs'
import { DesktopSession } from '../../tests/e2e/lib/webdriver.mjs'

export { sleep, waitFor } from '../../tests/e2e/lib/desktop.mjs'

/**
 * A private environment whose front end is served from a copy of web/dist
 * (files put into `dist` are fetchable by the page as app://localhost/<name>).
 * compositing: as users run it unless QV_BENCH_NO_COMPOSITING=1.
 */
export function benchEnvironment() {
  const { home, env } = privateAppEnvironment()
  const dist = join(home, 'dist')
  cpSync(join(repoRoot, 'web', 'dist'), dist, { recursive: true })
  env.QV_TEST_WEB_DIST = dist
  if (process.env.QV_BENCH_NO_COMPOSITING !== '1') delete env.WEBKIT_DISABLE_COMPOSITING_MODE
  mkdirSync(join(home, 'work'), { recursive: true })
  return { home, env, dist }
}

export async function startWindow(env) {
  const session = await DesktopSession.start({ env })
  await session.setScriptTimeout(600000)
  return session
}

// Runs an async function body in the page and answers its value.
export async function inPage(session, body, args = []) {
  const answer = await session.evaluate(body, args)
  if (answer.error) throw new Error(answer.error)
  return answer.value
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b)
  const mid = sorted.length >> 1
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2
}

export function report(rows) {
  for (const [name, value, unit = 'ms'] of rows)
    console.log(`${name.padEnd(44)} ${typeof value === 'number' ? value.toFixed(unit === 'x' ? 2 : 1) : value} ${unit}`)
}

/** Resident and anonymous memory of a process, in MB, from /proc. */
export function processMemory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8')
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)?.[1] ?? 0)
  return { rss: kb('VmRSS') / 1024, anon: kb('RssAnon') / 1024 }
}

function parentOf(pid) {
  try {
    // The name in brackets may hold spaces; the parent is the second field after it.
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
  } catch {
    return -1
  }
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return ''
  }
}

/** Children of pid whose command name starts with prefix. */
export function childrenNamed(pid, prefix) {
  return readdirSync('/proc')
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((child) => parentOf(child) === pid && commandName(child).startsWith(prefix))
}

/** The app the session's driver started, and the app's web process. */
export function windowProcesses(session) {
  const [app] = childrenNamed(session.driver.pid, 'quorvane')
  const [web] = app ? childrenNamed(app, 'WebKitWebProces') : []
  return { app, web }
}
