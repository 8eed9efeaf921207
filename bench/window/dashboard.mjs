// Dashboard interactive: from just before exec of the real app until its
// dashboard shows the library's newest rows and answers input, with an empty
// library and with ITEMS items, each beside its floor: the plainest GTK +
// WebKitGTK window (bench/dashboard/floor_window.cpp) loading a static copy of
// that same dashboard (its rendered DOM and style sheet, the same rows).
//
// The moment: in the first task after the frame that drew the rows, the page
// posts "drawn" on the benchmark channel (QV_BENCH_INTERACTIVE); the host sends
// a real key press to the view, and the time is taken when the page has handled
// it (CLOCK_MONOTONIC in the host, the same clock as the start here). App and
// floor take turns in one loop after a warm-up.
// QV_BENCH_BASELINE=PATH adds another build of the app (e.g. one made from an
// older commit, left in build/ so it finds its resources) to the same loop.
//   xvfb-run -a dbus-run-session -- bench/dashboard/run.sh [ITEMS] [RUNS]
import { spawn } from 'node:child_process'
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { appBinary, buildDir } from '../../tests/e2e/lib/desktop.mjs'
import { seedLibrary } from '../../tests/e2e/lib/library.mjs'
import { benchEnvironment, inPage, median, report, startWindow, waitFor } from './lib.mjs'

const items = Number(process.argv[2] ?? 10000)
const runs = Number(process.argv[3] ?? 9)
const floorBinary = join(buildDir, 'bench', 'dashboard_floor_window')
const baseline = process.env.QV_BENCH_BASELINE
const shownRows = (count) => Math.min(5, count)

// One library and its static copy. The copy is captured from the app itself,
// started once through WebDriver on that library.
async function prepare(name, count) {
  const { home, env, dist } = benchEnvironment()
  const newest = seedLibrary(env.APP_DATA_DIR, count)[0] ?? '-'
  const session = await startWindow(env)
  let page
  try {
    await waitFor(`the dashboard's rows of ${name}`, async () => {
      const rows = await inPage(session, `return document.querySelectorAll('[data-screen="DashboardView"] [data-testid="file-row"]').length`)
      const empty = await inPage(session, `return !!document.querySelector('[data-screen="DashboardView"]')`)
      return empty && rows === shownRows(count)
    }, { timeout: 60000 })
    // Let the dashboard settle (fonts, the row badges) before it is copied.
    await new Promise((resolve) => setTimeout(resolve, 1000))
    page = await inPage(
      session,
      `const css = []
      for (const sheet of document.styleSheets) css.push([...sheet.cssRules].map((rule) => rule.cssText).join('\\n'))
      const copy = document.documentElement.cloneNode(true)
      copy.querySelectorAll('script, link').forEach((node) => node.remove())
      return { html: copy.outerHTML, css: css.join('\\n') }`,
    )
  } finally {
    await session.close()
  }
  // The copy sits in the folder of the built files, so its fonts load from the same files.
  const css = page.css.replaceAll('app://localhost/', '').replaceAll('url("/', 'url("')
  const probe = `<script>
const channel = window.webkit.messageHandlers.qvBench
requestAnimationFrame(() => setTimeout(() => {
  const rows = document.querySelectorAll('[data-screen="DashboardView"] [data-testid="file-row"]')
  const text = rows.length + ' ' + (rows[0] ? rows[0].getAttribute('data-row-id') : '-')
  addEventListener('keydown', () => channel.postMessage('input ' + text), { once: true, capture: true })
  channel.postMessage('drawn ' + text)
}, 0))
</script>`
  const html = `<!doctype html>\n${page.html.replace('</head>', `<style>${css}</style></head>`).replace('</body>', `${probe}</body>`)}`
  const staticPage = join(dist, 'dashboard-static.html')
  writeFileSync(staticPage, html)
  // Timed runs use the app's own built-in files, as users do.
  delete env.QV_TEST_WEB_DIST
  env.QV_BENCH_INTERACTIVE = '1'
  return { name, count, home, env, expected: `${shownRows(count)} ${newest}`, staticPage, bytes: html.length }
}

// One start: exec -> the page handled the key press after drawing its rows.
function timedRun(argv, env, expected) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint()
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true })
    let text = ''
    let outcome = null
    const end = (value) => {
      if (outcome) return
      outcome = value
      clearTimeout(timer)
      try {
        process.kill(-child.pid, 'SIGTERM')
      } catch {}
    }
    const timer = setTimeout(() => end({ error: new Error(`${argv[0]}: not interactive within 60 s\n${text.slice(-2000)}`) }), 60000)
    child.stderr.on('data', (chunk) => {
      text += chunk
      const line = /^interactive-us (\d+) (.*)$/m.exec(text)
      if (!line) return
      if (line[2] !== expected) end({ error: new Error(`${argv[0]} showed rows "${line[2]}", expected "${expected}"`) })
      else end({ ms: Number(BigInt(line[1]) * 1000n - started) / 1e6 })
    })
    child.on('exit', () => {
      if (!outcome) end({ error: new Error(`${argv[0]} ended before it was interactive\n${text.slice(-2000)}`) })
      if (outcome.error) reject(outcome.error)
      else resolve(outcome.ms)
    })
  })
}

const libraries = [await prepare('an empty library', 0), await prepare(`${items} items`, items)]
try {
  const turns = libraries.flatMap((library) => [
    { key: `app ${library.count}`, run: () => timedRun([appBinary], library.env, library.expected) },
    { key: `floor ${library.count}`, run: () => timedRun([floorBinary, library.staticPage], library.env, library.expected) },
    ...(baseline ? [{ key: `baseline ${library.count}`, run: () => timedRun([baseline], library.env, library.expected) }] : []),
  ])
  for (const turn of turns) await turn.run() // warm-up: data folders, page cache, the keyring
  const times = Object.fromEntries(turns.map((turn) => [turn.key, []]))
  for (let i = 0; i < runs; i++) for (const turn of turns) times[turn.key].push(await turn.run())
  const [empty, full] = libraries.map((library) => ({
    app: median(times[`app ${library.count}`]),
    floor: median(times[`floor ${library.count}`]),
    baseline: baseline ? median(times[`baseline ${library.count}`]) : null,
  }))
  const spread = (key) => `${Math.min(...times[key]).toFixed(0)}-${Math.max(...times[key]).toFixed(0)}`
  report([
    ['dashboard interactive, empty library', empty.app],
    ['floor: static copy of that dashboard', empty.floor],
    ['ratio, empty library', empty.app / empty.floor, 'x'],
    [`dashboard interactive, ${items} items`, full.app],
    [`floor: static copy of that dashboard`, full.floor],
    [`ratio, ${items} items`, full.app / full.floor, 'x'],
    [`app ${items} items / app empty`, full.app / empty.app, 'x'],
    ...turns.map((turn) => [`range ${turn.key}`, spread(turn.key), 'ms']),
    ['static copy size', libraries[1].bytes / 1e6, 'MB'],
  ])
  if (baseline)
    report([
      ['baseline, empty library', empty.baseline],
      ['baseline ratio, empty library', empty.baseline / empty.floor, 'x'],
      [`baseline, ${items} items`, full.baseline],
      [`baseline ratio, ${items} items`, full.baseline / full.floor, 'x'],
      [`baseline ${items} items / baseline empty`, full.baseline / empty.baseline, 'x'],
    ])
  console.log(`medians of ${runs} runs each; load ${(await import('node:os')).loadavg().map((v) => v.toFixed(2)).join(' ')}`)
} finally {
  for (const library of libraries) rmSync(library.home, { recursive: true, force: true })
}
