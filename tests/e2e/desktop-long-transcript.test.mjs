// A ten-hour transcript in the real window: it opens with only the
// paragraphs near the view in the page, plays from a late timestamp through
// the media server, and a seek far away brings the playing passage on screen.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { rmSync } from 'node:fs'
import { join } from 'node:path'
import { privateAppEnvironment, waitFor } from './lib/desktop.mjs'
import { longSilence, longTranscript, seedTranscription } from './lib/library.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const itemId = '1718012345679'
const hours = 10
let session
let home

const pageValue = async (body, args) => {
  const answer = await session.evaluate(body, args)
  if (answer.error) throw new Error(answer.error)
  return answer.value
}
// "MM:SS" with the hours folded into the minutes.
const clockSeconds = (text) => {
  const [minutes, seconds] = text.replace(/[()]/g, '').split(':').map(Number)
  return minutes * 60 + seconds
}
const playing = () => pageValue(`return document.querySelector('[data-testid="play-pause"]').dataset.playing`)

before(async () => {
  let env
  ;({ env, home } = privateAppEnvironment())
  seedTranscription(env.APP_DATA_DIR, {
    id: itemId,
    name: 'All-day workshop',
    // WebM: its cues let a seek nine hours in land where it was asked to; in Ogg
    // the search by bisection may stop minutes short.
    audioFile: 'workshop.webm',
    seconds: hours * 3600,
    transcript: longTranscript({ hours, lines: 20000 }),
    makeAudio: longSilence,
  })
  session = await DesktopSession.start({ env })
  await session.setScriptTimeout(30000)
})

after(async () => {
  await session?.close()
  if (home) rmSync(home, { recursive: true, force: true })
})

test('the transcript opens with only the paragraphs near the view in the page', async () => {
  await session.click(await session.waitFor(`[data-testid="file-row"][data-row-id="${itemId}"] td`, 30000))
  await session.waitFor('[data-group-text]', 30000)
  const shown = await pageValue(`return {
    paragraphs: document.querySelectorAll('[data-paragraph]').length,
    first: document.querySelector('[data-group-text]').textContent,
    speakers: [...new Set([...document.querySelectorAll('[data-testid="speaker-heading"]')].map((h) => h.textContent))],
  }`)
  assert.ok(shown.paragraphs > 0 && shown.paragraphs < 60, `${shown.paragraphs} paragraphs in the page`)
  assert.match(shown.first, /^word0 word1 word2 word3 word4 line0\./)
  assert.deepEqual(shown.speakers, ['SPEAKER_1', 'SPEAKER_2', 'SPEAKER_3'])
  await waitFor('audio duration', async () => clockSeconds(await session.text(await session.find('[data-testid="duration"]'))) >= hours * 3600, {
    timeout: 20000,
  })
})

test('a timestamp near the end plays from there and is highlighted', async () => {
  // Nine tenths down the panel: the paragraphs there are drawn on the way.
  const stamp = await pageValue(`
    const panel = document.querySelector('[data-testid="transcript-panel"]')
    panel.scrollTop = panel.scrollHeight * 0.9
    for (let i = 0; i < 50; i++) {
      await new Promise((r) => requestAnimationFrame(r))
      const box = panel.getBoundingClientRect()
      const button = [...panel.querySelectorAll('button[title="Click to jump to this timestamp"]')].find((b) => {
        const r = b.getBoundingClientRect()
        return r.top > box.top + 40 && r.bottom < box.bottom - 40
      })
      if (button) {
        button.dataset.picked = 'true'
        return { time: button.textContent, group: button.closest('[data-group]').querySelector('[data-group-text]').textContent }
      }
    }
    throw new Error('no timestamp on screen')`)
  const target = clockSeconds(stamp.time)
  assert.ok(target > 8 * 3600, `picked ${stamp.time}`)
  await session.click(await session.find('button[data-picked="true"]'))
  await waitFor('playing', async () => (await playing()) === 'true', { timeout: 20000 })
  const clock = await session.find('[data-testid="current-time"]')
  await waitFor('play head past the timestamp', async () => clockSeconds(await session.text(clock)) >= target + 1, { timeout: 20000 })
  const state = await pageValue(`return {
    at: document.querySelector('audio').currentTime,
    active: [...document.querySelectorAll('[data-active="true"] [data-group-text]')].map((e) => e.textContent),
  }`)
  assert.ok(state.at >= target && state.at < target + 60, `playing at ${state.at}`)
  assert.deepEqual(state.active, [stamp.group])
})

test('a seek to the middle brings the passage playing there on screen', async () => {
  // The middle of the bar is five hours back: that paragraph was never drawn.
  await session.click(await session.find('[data-testid="progress-bar"]'))
  const half = (hours * 3600) / 2
  await waitFor('the active passage on screen', () =>
    pageValue(`
      const panel = document.querySelector('[data-testid="transcript-panel"]')
      const active = panel.querySelector('[data-active="true"]')
      if (!active || Math.abs(document.querySelector('audio').currentTime - ${half}) > 120) return false
      const a = active.getBoundingClientRect(), p = panel.getBoundingClientRect()
      return a.top >= p.top && a.bottom <= p.bottom`),
  { timeout: 20000 })
  await session.click(await session.find('[data-testid="play-pause"]'))
  await waitFor('paused', async () => (await playing()) === 'false')
})
