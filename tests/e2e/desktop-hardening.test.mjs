// The real window under hostile conditions: a settings file that once ended
// the host, a child frame posting to the host's message address without its
// key, requests to hosts the page has no business with, and a flood of
// connections against the media server while the page plays audio.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { privateAppEnvironment, waitFor } from './lib/desktop.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

// Repeated keys inside a value that a later key replaces: reading it used to
// throw out of the JSON reader at every start.
const hostileSettings = '{"window_last_size":[{"width":0,"width":0}],"window_last_size":null,"ui_language":"xx"}'

let session
let env

before(async () => {
  ;({ env } = privateAppEnvironment())
  writeFileSync(join(env.APP_DATA_DIR, 'settings.json'), hostileSettings)
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(30000)
})

after(async () => {
  await session?.close()
})

test('an unreadable settings file is set aside and the defaults are used', async () => {
  const settings = await session.evaluate(`return await window.__QV_IPC__.invoke('get_app_settings', {})`)
  assert.equal(settings.value?.ui_language, null, JSON.stringify(settings))
  const saved = await session.evaluate(`return await window.__QV_IPC__.invoke('save_ui_language', { language: 'en' })`)
  assert.deepEqual(saved, { value: null })
  const aside = readdirSync(env.APP_DATA_DIR).filter((name) => name.startsWith('settings.json.invalid-'))
  assert.equal(aside.length, 1, readdirSync(env.APP_DATA_DIR).join(', '))
  assert.equal(readFileSync(join(env.APP_DATA_DIR, aside[0]), 'utf8'), hostileSettings)
  assert.equal(JSON.parse(readFileSync(join(env.APP_DATA_DIR, 'settings.json'), 'utf8')).ui_language, 'en')
})

test('only the bridge of our top-level page is answered, not a post from any frame without its key', async () => {
  const answer = await session.evaluate(`
    const frame = document.createElement('iframe')
    document.body.appendChild(frame)
    const message = JSON.stringify({ cmd: 'get_app_version', args: {} })
    const read = (from, body, method = 'POST') =>
      from.fetch('/.ipc', { method, body, cache: 'no-store' }).then(async (r) => r.status + ' ' + (await r.text()), () => 'failed')
    const result = {
      childFrame: await read(frame.contentWindow, message),
      childFrameGuessedKey: await read(frame.contentWindow, '0'.repeat(64) + message),
      topFrameRaw: await read(window, message),
      topFrameGet: await read(window, undefined, 'GET'),
      bridge: await window.__QV_IPC__.invoke('get_app_version', {}),
    }
    frame.remove()
    return result`)
  assert.deepEqual(answer.value, {
    childFrame: '403 0Message refused',
    childFrameGuessedKey: '403 0Message refused',
    topFrameRaw: '403 0Message refused',
    topFrameGet: '403 0Message refused',
    bridge: '1.5.7',
  })
})

test('the bridge works again after each reload of the page', async () => {
  // Each load gets a key of its own.
  for (let round = 0; round < 3; round++) {
    await session.execute(`window.__before_reload = true; setTimeout(() => location.reload(), 0); return true`)
    const answer = await waitFor('the bridge of the reloaded page', async () => {
      const seen = await session.evaluate(`
        if (window.__before_reload) return null
        return await window.__QV_IPC__.invoke('get_app_version', {})`)
      return seen.value ?? (seen.error ? seen : null)
    })
    assert.equal(answer, '1.5.7')
  }
})

test('the page may connect to the media server but not to any other host', async () => {
  const answer = await session.evaluate(`
    const violations = []
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective + ' ' + e.blockedURI))
    const media = new URL(window.__QV_IPC__.convertFileSrc('/nothing')).origin
    // Opaque requests: the media server sends no CORS headers on purpose.
    const outcome = (url) => fetch(url, { mode: 'no-cors' }).then((r) => r.type, () => 'failed')
    const result = { media: await outcome(media + '/unknown-token/x'), other: await outcome('https://example.invalid/') }
    await new Promise((r) => setTimeout(r, 200))
    return { ...result, violations }`)
  assert.equal(answer.value.media, 'opaque')
  assert.equal(answer.value.other, 'failed')
  assert.deepEqual(answer.value.violations, ['connect-src https://example.invalid/'])
})

// The host: the driver's child running our binary.
function hostPid() {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === session.driver.pid && stat.includes('(quorvane)')) return Number(entry)
    } catch {
      // gone meanwhile
    }
  }
  return null
}

const threadCount = (pid) => readdirSync(`/proc/${pid}/task`).length

// Holds thousands of connections to port from a process of its own (with a
// descriptor limit of its own): idle ones, half-sent request heads, and
// heads whose sender then stopped writing.
const floodScript = `
import resource, socket, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
port, count = int(sys.argv[1]), int(sys.argv[2])
held = []
for i in range(count):
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect(("127.0.0.1", port))
        if i % 3:
            s.send(b"GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n")
        if i % 3 == 2:
            s.shutdown(socket.SHUT_WR)
    except OSError:
        pass
    held.append(s)
print("holding", len(held), flush=True)
sys.stdin.read()
`

test('a flood of idle and half-open connections leaves playback and commands working', async () => {
  const pid = hostPid()
  assert.ok(pid, 'host process found')
  const wav = join(env.APP_DATA_DIR, 'tone.wav')
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', wav])
  const src = (await session.evaluate(`return window.__QV_IPC__.convertFileSrc(arguments[0])`, [wav])).value
  const port = Number(new URL(src).port)
  const threadsBefore = threadCount(pid)

  const flood = spawn('python3', ['-c', floodScript, String(port), '3000'], { stdio: ['pipe', 'pipe', 'inherit'] })
  try {
    const line = await new Promise((resolveLine, reject) => {
      createInterface({ input: flood.stdout }).once('line', resolveLine)
      flood.once('exit', (code) => reject(new Error(`flood helper exited with ${code}`)))
    })
    assert.match(line, /^holding 3000$/)

    const played = await session.evaluate(`
      const audio = new Audio(arguments[0])
      return await new Promise((resolve, reject) => {
        audio.addEventListener('ended', () => resolve(audio.duration))
        audio.addEventListener('error', () => reject(new Error('media error ' + (audio.error && audio.error.code))))
        audio.play().catch(reject)
      })`, [src])
    assert.ok(Math.abs(played.value - 1) < 0.1, JSON.stringify(played))
    const version = await session.evaluate(`return await window.__QV_IPC__.invoke('get_app_version', {})`)
    assert.deepEqual(version, { value: '1.5.7' })
    const threadsDuring = threadCount(pid)
    assert.ok(threadsDuring <= threadsBefore + 8, `threads ${threadsBefore} before, ${threadsDuring} during the flood`)
  } finally {
    flood.stdin.end()
    flood.kill('SIGTERM')
  }
})
