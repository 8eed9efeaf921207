// A ten-hour transcript (20,000 lines) in the real window:
//  - open: click on the library row until its groups are drawn, beside
//    read_transcript_file of the same file (the answer the view waits for);
//  - parse + group in WebKit (parseTranscriptText, built from the front end's
//    own module), beside JSON.parse of the same segments.
//   xvfb-run -a dbus-run-session -- node bench/window/transcript-open.mjs [RUNS]
import { execFileSync } from 'node:child_process'
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { repoRoot } from '../../tests/e2e/lib/desktop.mjs'
import { longTranscript, seedTranscription } from '../../tests/e2e/lib/library.mjs'
import { benchEnvironment, inPage, median, report, startWindow } from './lib.mjs'

const runs = Number(process.argv[2] ?? 9)
const itemId = '1718012345680'
const { home, env, dist } = benchEnvironment()
const transcript = longTranscript({ hours: 10, lines: 20000 })
const item = seedTranscription(env.APP_DATA_DIR, {
  id: itemId,
  name: 'All-day workshop',
  audioFile: 'none.opus',
  seconds: 36000,
  transcript,
  makeAudio: () => {},
})
// The parser as the page ships it, as a module of its own beside the page.
const entry = join(home, 'parse-entry.ts')
writeFileSync(entry, `export { parseTranscriptText } from ${JSON.stringify(join(repoRoot, 'web/src/transcript/format.ts'))}\n`)
execFileSync(join(repoRoot, 'web/node_modules/.bin/rolldown'), [entry, '--format', 'esm', '--minify', '--file', join(dist, 'parse-bench.js')], {
  cwd: join(repoRoot, 'web'),
  stdio: 'ignore',
})

const session = await startWindow(env)
try {
  await session.waitFor(`[data-testid="file-row"][data-row-id="${itemId}"] td`, 60000)
  const path = join(item, 'transcript.txt')
  const opened = await inPage(
    session,
    `const [runs, id, path] = args
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
    const until = async (test) => { while (!test()) await frame() }
    const open = [], read = []
    for (let i = 0; i < runs; i++) {
      // The list stays mounted, hidden, under an open transcript: wait for a shown row.
      await until(() => document.querySelector('[data-row-id="' + id + '"] td')?.offsetParent)
      let t = performance.now()
      document.querySelector('[data-row-id="' + id + '"] td').click()
      await until(() => document.querySelector('[data-group-text]'))
      await frame()
      open.push(performance.now() - t)
      document.querySelector('[data-screen="TranscriptView"] button[aria-label="Back"]').click()
      t = performance.now()
      const text = await window.__QV_IPC__.invoke('read_transcript_file', { filePath: path })
      read.push(performance.now() - t)
      if (text.length < 1e6) throw new Error('short read')
    }
    return { open, read }`,
    [runs, itemId, path],
  )
  const parsed = await inPage(
    session,
    `const [runs, path] = args
    const { parseTranscriptText } = await import('/parse-bench.js')
    const text = await window.__QV_IPC__.invoke('read_transcript_file', { filePath: path })
    const segments = JSON.stringify(parseTranscriptText(text).flatMap((p) => p.segments))
    const parse = [], floor = []
    for (let i = 0; i < runs; i++) {
      let t = performance.now()
      parseTranscriptText(text)
      parse.push(performance.now() - t)
      t = performance.now()
      JSON.parse(segments)
      floor.push(performance.now() - t)
    }
    return { parse, floor, groups: parseTranscriptText(text).length }`,
    [runs * 3, path],
  )
  const open = median(opened.open)
  const read = median(opened.read)
  const parse = median(parsed.parse)
  const floor = median(parsed.floor)
  report([
    [`open (click -> groups drawn), ${(transcript.length / 1e6).toFixed(1)} MB`, open],
    ['floor: read_transcript_file of the file', read],
    ['ratio', open / read, 'x'],
    [`parse + group in WebKit (${parsed.groups} paragraphs)`, parse],
    ['floor: JSON.parse of the same segments', floor],
    ['ratio', parse / floor, 'x'],
  ])
} finally {
  await session.close()
  rmSync(home, { recursive: true, force: true })
}
