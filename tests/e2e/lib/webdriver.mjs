// A small W3C WebDriver client for the real window: starts WebKitWebDriver,
// which launches the app with --automation, and drives the page.
import { spawn } from 'node:child_process'
import { createServer } from 'node:net'
import { writeFileSync } from 'node:fs'
import { appBinary, sleep, waitFor } from './desktop.mjs'

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolvePort(port))
    })
    server.on('error', reject)
  })
}

export class DesktopSession {
  // binary: the app to launch; another copy than the build's, e.g. one laid
  // out with test programs beside it.
  static async start({ env, args = [], binary = appBinary } = {}) {
    const port = await freePort()
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    let log = ''
    driver.stdout.on('data', (d) => (log += d))
    driver.stderr.on('data', (d) => (log += d))
    const base = `http://127.0.0.1:${port}`
    await waitFor('WebKitWebDriver', async () => (await fetch(`${base}/status`)).ok, { timeout: 15000 })
    const session = new DesktopSession(base, driver, () => log)
    const created = await session.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args: ['--automation', ...args], useOverlayScrollbars: false },
        },
      },
    })
    session.id = created.sessionId
    return session
  }

  constructor(base, driver, log) {
    this.base = base
    this.driver = driver
    this.log = log
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await response.json().catch(() => ({}))
    if (!response.ok) {
      const message = json?.value?.message ?? JSON.stringify(json)
      throw new Error(`${method} ${path}: ${response.status} ${message}`)
    }
    return json.value
  }

  session(path) {
    return `/session/${this.id}${path}`
  }

  // Runs an async function body in the page: the last argument is the callback.
  async executeAsync(script, args = []) {
    return this.request('POST', this.session('/execute/async'), { script, args })
  }

  async execute(script, args = []) {
    return this.request('POST', this.session('/execute/sync'), { script, args })
  }

  // Awaits page-side code written as an async function body; rejections
  // come back as {error}.
  async evaluate(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`
    return this.executeAsync(script, args)
  }

  async setScriptTimeout(ms) {
    await this.request('POST', this.session('/timeouts'), { script: ms })
  }

  // A CSS selector, or an XPath when it starts with "/" (to find elements by their text).
  async find(selector) {
    const using = selector.startsWith('/') ? 'xpath' : 'css selector'
    const found = await this.request('POST', this.session('/element'), { using, value: selector })
    return Object.values(found)[0]
  }

  async waitFor(selector, timeout = 15000) {
    return waitFor(`element ${selector}`, () => this.find(selector).catch(() => null), { timeout })
  }

  // The first element matching css whose text contains text (visible or not).
  async findText(css, text) {
    const found = await this.execute(
      `return Array.from(document.querySelectorAll(arguments[0])).find((e) => e.textContent.includes(arguments[1])) ?? null`,
      [css, text],
    )
    return found ? Object.values(found)[0] : null
  }

  async waitForText(css, text, timeout = 15000) {
    return waitFor(`${css} with "${text}"`, () => this.findText(css, text).catch(() => null), { timeout })
  }

  async clickText(css, text, timeout) {
    await this.click(await this.waitForText(css, text, timeout))
  }

  // A host command run from the page, as the front end runs it: {value} or
  // the error the script raised.
  async invokeHost(command, args = {}) {
    return this.evaluate(`return await window.__QV_IPC__.invoke(arguments[0], arguments[1])`, [command, args])
  }

  // Resolves once no finite animation or transition is running (spinners
  // go on forever and do not count), so a screenshot shows the settled page.
  // Elements matching `moving` (a level meter following live sound) restart
  // their transitions all the time and do not count either.
  async settled(timeout = 5000, moving = null) {
    return waitFor('animations finished', () =>
      this.execute(`return document.getAnimations().every((a) =>
        a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity ||
        (arguments[0] && a.effect?.target?.closest?.(arguments[0])))`, [moving]), { timeout, interval: 50 })
  }

  async click(element) {
    await this.request('POST', this.session(`/element/${element}/click`), {})
  }

  async type(element, text) {
    await this.request('POST', this.session(`/element/${element}/value`), { text })
  }

  async text(element) {
    return this.request('GET', this.session(`/element/${element}/text`))
  }

  // WebKitWebDriver answers after the page's next paint, so on a page that
  // has gone still this waits forever; desktop.mjs screenshot() grabs the
  // window from the X server instead.
  async screenshot(path) {
    const png = await this.request('GET', this.session('/screenshot'))
    writeFileSync(path, Buffer.from(png, 'base64'))
    return path
  }

  async close() {
    try {
      if (this.id) await this.request('DELETE', this.session(''))
    } catch {
      // the app may already have gone
    }
    this.driver.kill('SIGTERM')
    await sleep(100)
    this.driver.kill('SIGKILL')
  }
}
