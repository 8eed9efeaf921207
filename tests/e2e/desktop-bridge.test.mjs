// The page in the real window talks to the host: commands, events, refused
// plugin commands, and local media played through the loopback server.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { privateAppEnvironment, startApp, withTimeout } from './lib/desktop.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

let session
let env
let home

before(async () => {
  ;({ env, home } = privateAppEnvironment())
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(20000)
})

after(async () => {
  await session?.close()
})

test('the page calls a command and gets its answer', async () => {
  const answer = await session.evaluate(`return await window.__QV_IPC__.invoke('get_app_version', {})`)
  assert.deepEqual(answer, { value: '1.5.7' })
  const failure = await session.evaluate(`return await window.__QV_IPC__.invoke('Get_app_version', {})`)
  assert.deepEqual(failure, { error: 'Command Get_app_version not found' })
})

test('concurrent calls answered from worker threads each settle their own promise', async () => {
  const files = []
  for (let seconds = 1; seconds <= 6; seconds++) {
    const file = join(env.APP_DATA_DIR, `tone-${seconds}.wav`)
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=300:duration=${seconds}`, file])
    files.push(file)
  }
  const answer = await session.evaluate(`
    const files = arguments[0]
    const calls = []
    for (let round = 0; round < 4; round++)
      for (const filePath of files) calls.push(window.__QV_IPC__.invoke('get_media_duration', { filePath }))
    return (await Promise.all(calls)).map((d) => Math.round(d))`, [files])
  assert.deepEqual(answer.value, [1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6])
})

test('refused plugin commands reject with an error', async () => {
  for (const cmd of ['plugin:shell|execute', 'plugin:fs|read_file', 'plugin:dialog|confirm']) {
    const answer = await session.evaluate(`return await window.__QV_IPC__.invoke(arguments[0], { path: '/etc/passwd' })`, [cmd])
    assert.ok(answer.error && answer.error.startsWith(cmd), JSON.stringify(answer))
  }
})

test('an event the host emits reaches the page listener', async () => {
  const listening = await session.evaluate(`
    window.__seen = []
    const handler = window.__QV_IPC__.transformCallback((message) => window.__seen.push(message), false)
    return await window.__QV_IPC__.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' }, handler })`)
  assert.equal(typeof listening.value, 'number')
  // A second start with a deep link makes the running host broadcast it.
  const second = startApp(['quorvane://auth-callback?code=xyz'], env)
  assert.equal((await withTimeout(second.exited, 15000, 'second start')).code, 0, second.output())
  const seen = await session.evaluate(`
    for (let i = 0; i < 100 && window.__seen.length === 0; i++) await new Promise((r) => setTimeout(r, 50))
    return window.__seen`)
  assert.deepEqual(seen.value, [{ event: 'deep-link://new-url', id: listening.value, payload: ['quorvane://auth-callback?code=xyz'] }])
  const current = await session.evaluate(`return await window.__QV_IPC__.invoke('plugin:deep-link|get_current', {})`)
  assert.deepEqual(current.value, ['quorvane://auth-callback?code=xyz'])
})

test('a local WAV plays to its end through the media server', async () => {
  const wav = join(env.APP_DATA_DIR, 'tone.wav')
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', wav])
  const result = await session.evaluate(`
    const src = window.__QV_IPC__.convertFileSrc(arguments[0])
    const audio = new Audio(src)
    return await new Promise((resolve, reject) => {
      audio.addEventListener('ended', () => resolve({ src, duration: audio.duration }))
      audio.addEventListener('error', () => reject(new Error('media error ' + (audio.error && audio.error.code))))
      audio.play().catch(reject)
    })`, [wav])
  assert.ok(result.value, JSON.stringify(result))
  assert.match(result.value.src, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}\//)
  assert.ok(Math.abs(result.value.duration - 1) < 0.1, `duration ${result.value.duration}`)

  const outside = await session.evaluate(`
    const audio = new Audio(window.__QV_IPC__.convertFileSrc('/etc/hostname'))
    return await new Promise((resolve) => {
      audio.addEventListener('error', () => resolve('refused'))
      audio.addEventListener('canplay', () => resolve('played'))
      audio.load()
    })`)
  assert.equal(outside.value, 'refused')
})

test('the page cannot pull a file the user never chose into the library', async () => {
  const key = join(home, '.ssh', 'id_ed25519')
  execFileSync('mkdir', ['-p', join(home, '.ssh')])
  execFileSync('sh', ['-c', 'printf "PRIVATE KEY" > "$1"', 'sh', key])
  const answers = await session.evaluate(`
    const key = arguments[0]
    const call = (name, args) => window.__QV_IPC__.invoke(name, args).then((value) => ({ value }), (error) => ({ error: String(error) }))
    return [
      await call('transcribe_audio', { options: { audio_path: key, enable_diarization: false } }),
      await call('generate_subtitles', { options: { video_path: key } }),
    ]`, [key])
  const refusal = 'File not allowed: id_ed25519. Choose it in the file dialog.'

  for (const answer of answers.value) assert.equal(answer.error ?? answer.value?.error, refusal, JSON.stringify(answer))
  const found = execFileSync('sh', ['-c', 'grep -rl --exclude-dir=webview "PRIVATE KEY" "$1" || true', 'sh', env.APP_DATA_DIR], {
    encoding: 'utf8',
  }).trim()
  assert.equal(found, '')
})

test('force_close_app ends the program at once', async () => {
  const { findWindow, waitFor } = await import('./lib/desktop.mjs')
  assert.ok(await findWindow(), 'window present before')
  // Asked after the script has answered, so the driver is not left waiting
  // on a page that is gone.
  await session.evaluate(`setTimeout(() => window.__QV_IPC__.invoke('force_close_app', {}).catch(() => {}), 200); return true`)
  await waitFor('window gone', async () => !(await findWindow()), { timeout: 10000 })
})
