// The library listing as the page sees it: list_transcriptions of 10,000
// items, page -> answer, beside its floor, fetch().json() of the same answer
// bytes from the page's own origin. Alternates the two, RUNS times each.
//   xvfb-run -a dbus-run-session -- node bench/window/listing.mjs [ITEMS] [RUNS]
import { rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { seedLibrary } from '../../tests/e2e/lib/library.mjs'
import { benchEnvironment, inPage, median, processMemory, report, sleep, startWindow, windowProcesses } from './lib.mjs'

const items = Number(process.argv[2] ?? 10000)
const runs = Number(process.argv[3] ?? 11)
const { home, env, dist } = benchEnvironment()
seedLibrary(env.APP_DATA_DIR, items)
const seeded = Date.now()
const session = await startWindow(env)
try {
  await session.waitFor('[data-screen="DashboardView"]', 60000)
  // The host reads an item again on every listing while its files are
  // only seconds old; a user's library is older than that.
  await sleep(Math.max(0, seeded + 3500 - Date.now()))
  const { app } = windowProcesses(session)
  const idle = processMemory(app)
  // The floor's bytes are the command's own answer.
  const answer = await inPage(session, `return JSON.stringify(await window.__QV_IPC__.invoke('list_transcriptions', { workspaceId: 'personal' }))`)
  writeFileSync(join(dist, 'listing.json'), answer)
  const times = await inPage(
    session,
    `const [runs] = args
    const command = [], floor = []
    for (let i = 0; i < runs; i++) {
      let t = performance.now()
      const listed = await window.__QV_IPC__.invoke('list_transcriptions', { workspaceId: 'personal' })
      command.push(performance.now() - t)
      if (listed.length !== ${items}) throw new Error('listed ' + listed.length)
      t = performance.now()
      const fetched = await (await fetch('/listing.json', { cache: 'no-store' })).json()
      floor.push(performance.now() - t)
      if (fetched.length !== ${items}) throw new Error('fetched ' + fetched.length)
    }
    return { command, floor }`,
    [runs],
  )
  const after = processMemory(app)
  // What the host keeps once it has had a moment to hand memory back.
  await sleep(5000)
  const settled = processMemory(app)
  const command = median(times.command)
  const floor = median(times.floor)
  report([
    [`list_transcriptions of ${items}, page -> answer`, command],
    [`floor: fetch().json() of the same ${(answer.length / 1e6).toFixed(1)} MB`, floor],
    ['ratio', command / floor, 'x'],
    ['host anon idle', idle.anon, 'MB'],
    [`host anon after ${runs + 1} listings`, after.anon, 'MB'],
    ['host anon 5 s later', settled.anon, 'MB'],
  ])
} finally {
  await session.close()
  rmSync(home, { recursive: true, force: true })
}
