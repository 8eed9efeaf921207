// The web process's memory over many opens and closes of a transcript with
// its audio (the transcript view, its media element, the media server): its
// RSS after a warm-up against its RSS at the end. Also the host's.
//   xvfb-run -a dbus-run-session -- node bench/window/open-close-memory.mjs [OPENS] [WARMUP]
import { rmSync } from 'node:fs'
import { seedTranscription } from '../../tests/e2e/lib/library.mjs'
import { benchEnvironment, inPage, processMemory, report, startWindow, windowProcesses } from './lib.mjs'

const opens = Number(process.argv[2] ?? 6000)
const warmup = Number(process.argv[3] ?? 500)
const batch = 250
const itemId = '1718012345681'
const lines = []
for (let i = 0; i < 40; i++) lines.push(`SPEAKER_${1 + (Math.floor(i / 4) % 2)} [00:00:${String(i % 60).padStart(2, '0')}]: Line ${i} of the meeting.`, '')
const { home, env } = benchEnvironment()
seedTranscription(env.APP_DATA_DIR, {
  id: itemId,
  name: 'Standup',
  audioFile: 'standup.wav',
  seconds: 12,
  // QV_BENCH_NO_AUDIO=1: the same without the audio file, to tell the media element's share.
  ...(process.env.QV_BENCH_NO_AUDIO === '1' ? { makeAudio: () => {} } : {}),
  transcript: ['Audio File: standup.wav', 'Language: en', '='.repeat(50), '', ...lines].join('\n'),
})

const session = await startWindow(env)
try {
  await session.waitFor(`[data-testid="file-row"][data-row-id="${itemId}"] td`, 60000)
  const { app, web } = windowProcesses(session)
  const cycle = (count) =>
    inPage(
      session,
      `const [count, id] = args
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
      const until = async (test) => { while (!test()) await frame() }
      for (let i = 0; i < count; i++) {
        await until(() => document.querySelector('[data-row-id="' + id + '"] td'))
        document.querySelector('[data-row-id="' + id + '"] td').click()
        await until(() => document.querySelector('[data-group-text]') && (${process.env.QV_BENCH_NO_AUDIO === '1'} || document.querySelector('audio')))
        document.querySelector('[data-screen="TranscriptView"] button[aria-label="Back"]').click()
      }
      await until(() => document.querySelector('[data-row-id="' + id + '"] td'))
      return true`,
      [count, itemId],
    )
  const samples = []
  let done = 0
  let warm = null
  const started = Date.now()
  while (done < opens) {
    const n = Math.min(batch, opens - done)
    await cycle(n)
    done += n
    const sample = { done, web: processMemory(web), app: processMemory(app) }
    samples.push(sample)
    if (!warm && done >= warmup) warm = sample
    console.log(`${String(done).padStart(6)} opens  web rss ${sample.web.rss.toFixed(0)} MB  host rss ${sample.app.rss.toFixed(0)} MB`)
  }
  const last = samples[samples.length - 1]
  // The collector frees in large steps, so single samples swing by 10 % and
  // more: the lowest of four samples after the warm-up and of the last four
  // are compared as well.
  const lowest = (list) => Math.min(...list.map((sample) => sample.web.rss))
  const afterWarm = samples.filter((sample) => sample.done >= warm.done)
  const warmLow = lowest(afterWarm.slice(0, 4))
  const endLow = lowest(samples.slice(-4))
  report([
    [`web process RSS after ${warm.done} opens (warm-up)`, warm.web.rss, 'MB'],
    [`web process RSS after ${last.done} opens`, last.web.rss, 'MB'],
    ['growth after warm-up', (last.web.rss / warm.web.rss - 1) * 100, '%'],
    ['lowest of 4 samples after warm-up / at the end', `${warmLow.toFixed(0)} / ${endLow.toFixed(0)}`, 'MB'],
    ['growth after warm-up, lowest to lowest', (endLow / warmLow - 1) * 100, '%'],
    ['host RSS after warm-up / at the end', `${warm.app.rss.toFixed(0)} / ${last.app.rss.toFixed(0)}`, 'MB'],
    ['time per open and close', (Date.now() - started) / done, 'ms'],
  ])
} finally {
  await session.close()
  rmSync(home, { recursive: true, force: true })
}
