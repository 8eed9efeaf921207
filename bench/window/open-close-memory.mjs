// The web process's memory over many opens and closes of a transcript with
// its audio (the transcript view, its media element, the media server), and
// the host's.
//   xvfb-run -a dbus-run-session -- node bench/window/open-close-memory.mjs [OPENS] [WARMUP]
// QV_BENCH_NO_AUDIO=1: the same item without its audio file, to tell the media element's share.
// QV_BENCH_BARE_MEDIA=1: no transcript view; the page itself makes an <audio> for the same
// media address, waits for its metadata and empties it the way the view does (the floor).
//
// JavaScriptCore frees the views of earlier opens only in its full collections, some hundreds
// of opens apart, so single samples swing by 10 % and more with the collector. The goal is
// judged on the troughs: the lowest sample in a window longer than the spacing of full
// collections, right after the warm-up and at the end. The JavaScript heap after each full
// collection is read from the engine's own log (JSC_logGC).
import { rmSync } from 'node:fs'
import { seedTranscription } from '../../tests/e2e/lib/library.mjs'
import { benchEnvironment, inPage, processMemory, report, startWindow, windowProcesses } from './lib.mjs'

const opens = Number(process.argv[2] ?? 6000)
const warmup = Number(process.argv[3] ?? 500)
const step = 50
const printEvery = 250
const span = Math.min(1000, Math.max(step, Math.floor((opens - warmup) / 3 / step) * step))
const goal = 10
const noAudio = process.env.QV_BENCH_NO_AUDIO === '1'
const bare = process.env.QV_BENCH_BARE_MEDIA === '1'
const itemId = '1718012345681'
const lines = []
for (let i = 0; i < 40; i++) lines.push(`SPEAKER_${1 + (Math.floor(i / 4) % 2)} [00:00:${String(i % 60).padStart(2, '0')}]: Line ${i} of the meeting.`, '')
const { home, env } = benchEnvironment()
env.JSC_logGC = '1'
seedTranscription(env.APP_DATA_DIR, {
  id: itemId,
  name: 'Standup',
  audioFile: 'standup.wav',
  seconds: 12,
  ...(noAudio ? { makeAudio: () => {} } : {}),
  transcript: ['Audio File: standup.wav', 'Language: en', '='.repeat(50), '', ...lines].join('\n'),
})

// The view: click the row, wait for the groups (and the <audio>), go back.
const viewLoop = `const [count, id, noAudio] = args
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
  const until = async (test) => { while (!test()) await frame() }
  // The list stays mounted, hidden, under an open transcript: only a shown row means back.
  const row = () => { const td = document.querySelector('[data-row-id="' + id + '"] td'); return td && td.offsetParent !== null ? td : null }
  for (let i = 0; i < count; i++) {
    await until(row)
    row().click()
    await until(() => document.querySelector('[data-group-text]') && (noAudio || document.querySelector('audio')))
    document.querySelector('[data-screen="TranscriptView"] button[aria-label="Back"]').click()
    globalThis.benchOpens = (globalThis.benchOpens ?? 0) + 1
  }
  await until(row)
  return globalThis.benchOpens`

// The floor: a bare <audio> for the same address, filled and emptied as the view does.
const bareLoop = `const [count, url] = args
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
  for (let i = 0; i < count; i++) {
    const audio = document.createElement('audio')
    audio.preload = 'metadata'
    const ready = new Promise((r) => audio.addEventListener('loadedmetadata', r, { once: true }))
    audio.src = url
    document.body.appendChild(audio)
    await ready
    await frame()
    audio.remove()
    audio.pause()
    audio.removeAttribute('src')
    audio.load()
    await frame()
    globalThis.benchOpens = (globalThis.benchOpens ?? 0) + 1
  }
  return globalThis.benchOpens`

/** Full collections so far in the engine's log: the heap before and after, in MB. */
function fullCollections(log) {
  return [...log.matchAll(/START M (\d+)kb => FullCollection[\s\S]*?=> (\d+)kb, p=/g)].map((m) => ({ before: m[1] / 1024, after: m[2] / 1024 }))
}

const session = await startWindow(env)
try {
  await session.waitFor(`[data-testid="file-row"][data-row-id="${itemId}"] td`, 60000)
  const { app, web } = windowProcesses(session)
  let mediaUrl = null
  if (bare) {
    mediaUrl = await inPage(
      session,
      `const id = args[0]
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
      const until = async (test) => { while (!test()) await frame() }
      document.querySelector('[data-row-id="' + id + '"] td').click()
      await until(() => document.querySelector('audio'))
      const src = document.querySelector('audio').src
      document.querySelector('[data-screen="TranscriptView"] button[aria-label="Back"]').click()
      await until(() => document.querySelector('[data-row-id="' + id + '"] td')?.offsetParent)
      return src`,
      [itemId],
    )
  }
  const cycle = (count) => (bare ? inPage(session, bareLoop, [count, mediaUrl]) : inPage(session, viewLoop, [count, itemId, noAudio]))
  const samples = []
  let done = 0
  const started = Date.now()
  while (done < opens) {
    const n = Math.min(step - (done % step), opens - done)
    // The driver now and then fails to hand back a finished script's answer; the page's own count holds.
    done = await cycle(n).catch(async (error) => {
      console.log(`(driver: ${error.message}; the page's count is used)`)
      return inPage(session, 'return globalThis.benchOpens ?? 0')
    })
    const sample = { done, web: processMemory(web), app: processMemory(app), full: fullCollections(session.log()).length }
    samples.push(sample)
    if (done % printEvery === 0 || done === opens)
      console.log(
        `${String(done).padStart(6)} opens  web rss ${sample.web.rss.toFixed(0)} MB (anon ${sample.web.anon.toFixed(0)})  host rss ${sample.app.rss.toFixed(0)} MB  full collections ${sample.full}`,
      )
  }
  const afterWarm = samples.filter((sample) => sample.done > warmup)
  const warm = afterWarm[0]
  const last = samples[samples.length - 1]
  const first = afterWarm.filter((sample) => sample.done <= warm.done + span - step)
  const end = samples.filter((sample) => sample.done > last.done - span)
  const rss = (list) => list.map((sample) => sample.web.rss)
  const growth = (to, from) => (to / from - 1) * 100
  const collected = (list) => list[list.length - 1].full - (samples[samples.indexOf(list[0]) - 1]?.full ?? 0)
  // Those after the warm-up: the first ones come with the page's own start.
  const fulls = fullCollections(session.log()).slice(warm.full)
  const spacing = fulls.length > 1 ? (last.done - warm.done) / fulls.length : null
  const troughs = growth(Math.min(...rss(end)), Math.min(...rss(first)))
  const single = growth(last.web.rss, warm.web.rss)
  const trusted = collected(first) > 0 && collected(end) > 0
  report([
    [`web RSS after ${warm.done} opens / after ${last.done}`, `${warm.web.rss.toFixed(0)} / ${last.web.rss.toFixed(0)}`, 'MB'],
    ['growth, single samples', single, '%'],
    [`lowest in the first ${span} opens after warm-up / last ${span}`, `${Math.min(...rss(first)).toFixed(0)} / ${Math.min(...rss(end)).toFixed(0)}`, 'MB'],
    ['growth, lowest in window', troughs, '%'],
    [`highest in the same windows`, `${Math.max(...rss(first)).toFixed(0)} / ${Math.max(...rss(end)).toFixed(0)}`, 'MB'],
    ['growth, highest in window', growth(Math.max(...rss(end)), Math.max(...rss(first))), '%'],
    ['web anon after warm-up / at the end', `${warm.web.anon.toFixed(0)} / ${last.web.anon.toFixed(0)}`, 'MB'],
    ['full collections after warm-up (opens apart)', `${fulls.length} (${spacing ? spacing.toFixed(0) : '-'})`, ''],
    [
      'JS heap after full collections: first / last',
      fulls.length ? `${fulls[0].after.toFixed(1)} / ${fulls[fulls.length - 1].after.toFixed(1)} MB (before them up to ${Math.max(...fulls.map((f) => f.before)).toFixed(0)} MB)` : 'none yet',
      '',
    ],
    ['host RSS after warm-up / at the end', `${warm.app.rss.toFixed(0)} / ${last.app.rss.toFixed(0)}`, 'MB'],
    ['time per open and close', (Date.now() - started) / done, 'ms'],
  ])
  const verdict = (value) => (value <= goal ? 'met' : 'NOT met')
  console.log(
    trusted
      ? `goal: growth after warm-up <= ${goal} %, compared with the lowest in window (${troughs.toFixed(1)} %): ${verdict(troughs)}`
      : `goal: not judged - a window held no full collection, so its lowest sample is no trough; run more opens`,
  )
  console.log(`       single samples (${single.toFixed(1)} %): ${verdict(single)}; they include the collector's sawtooth`)
} finally {
  await session.close()
  rmSync(home, { recursive: true, force: true })
}
