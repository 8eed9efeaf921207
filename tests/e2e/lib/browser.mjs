// Helpers for browser-mode end-to-end tests: build the front end, serve it from a small
// static server on 127.0.0.1, drive it with Debian's chromium through playwright-core,
// and take screenshots. Every request that would leave loopback is refused.
import { execFile } from 'node:child_process'
import { createReadStream, existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { delimiter, dirname, extname, join, normalize, resolve, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'

const run = promisify(execFile)
export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../../..')
export const webDir = join(repoRoot, 'web')
export const probeDir = join(repoRoot, 'tests/e2e/browser/probe')
export const resultsDir = join(repoRoot, 'build/test-results')

// Packages come from the front end's own install.
const requireFromWeb = createRequire(join(webDir, 'package.json'))
const viteBin = join(dirname(requireFromWeb.resolve('vite/package.json')), 'bin/vite.js')

export function privateDir(prefix = 'qv-browser-') {
  return mkdtempSync(join(tmpdir(), prefix))
}

export function removeDir(dir) {
  if (dir && dir.startsWith(tmpdir() + sep)) rmSync(dir, { recursive: true, force: true })
}

// Build settings of the front end; a build gets only the ones it is handed.
const buildSettingPattern = /^VITE_/

async function viteBuild(args, settings = {}) {
  const env = Object.fromEntries(Object.entries(process.env).filter(([name]) => !buildSettingPattern.test(name)))
  try {
    await run(process.execPath, [viteBin, 'build', ...args, '--logLevel', 'warn'], {
      cwd: webDir,
      maxBuffer: 16 << 20,
      env: { ...env, ...settings, NODE_ENV: 'production' },
    })
  } catch (error) {
    throw new Error(`vite build failed: ${error.stderr || error.message}`)
  }
}

/**
 * Builds the front end (web/vite.config.ts) into outDir. settings are VITE_* build
 * settings, e.g. the account service's address; none means the default build.
 */
export async function buildFrontEnd(outDir, { settings = {} } = {}) {
  await viteBuild(['--outDir', outDir, '--emptyOutDir'], settings)
  return outDir
}

/**
 * Builds the probe page of tests/e2e/browser/probe, which loads the bridge and support
 * modules from web/src and leaves what they answer on `window.__probe`.
 */
export async function buildProbe(outDir, base = '/__probe/') {
  await viteBuild([probeDir, '--base', base, '--outDir', outDir, '--emptyOutDir'])
  return outDir
}

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.wav': 'audio/wav',
  '.mp4': 'video/mp4',
}

// A file under root for the URL path, or null; never a path outside root.
function fileFor(root, urlPath) {
  let decoded
  try {
    decoded = decodeURIComponent(urlPath)
  } catch {
    return null
  }
  if (decoded.includes('\0')) return null
  const file = normalize(join(root, decoded))
  if (file !== root && !file.startsWith(root + sep)) return null
  try {
    const info = statSync(file)
    if (info.isFile()) return file
    if (info.isDirectory() && existsSync(join(file, 'index.html'))) return join(file, 'index.html')
  } catch {
    // missing
  }
  return null
}

/**
 * Serves folders on 127.0.0.1 at a free port. mounts: [{ prefix: '/', dir }, ...], the
 * longest matching prefix wins; a missing path without an extension gets the mount's
 * index.html (the page routes itself). Answers { url, close() }.
 */
export async function startStaticServer(mounts) {
  const sorted = mounts
    .map((m) => ({ prefix: m.prefix.endsWith('/') ? m.prefix : `${m.prefix}/`, dir: resolve(m.dir) }))
    .sort((a, b) => b.prefix.length - a.prefix.length)
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? '/', 'http://127.0.0.1').pathname
    const mount = sorted.find((m) => path.startsWith(m.prefix) || `${path}/` === m.prefix)
    let file = mount ? fileFor(mount.dir, path.slice(mount.prefix.length - 1)) : null
    if (!file && mount && extname(path) === '') file = fileFor(mount.dir, '/index.html')
    if (!file || (request.method !== 'GET' && request.method !== 'HEAD')) {
      response.writeHead(file ? 405 : 404, { 'content-type': 'text/plain' })
      response.end(file ? 'method not allowed' : 'not found')
      return
    }
    response.writeHead(200, {
      'content-type': contentTypes[extname(file)] ?? 'application/octet-stream',
      'content-length': statSync(file).size,
      'cache-control': 'no-store',
    })
    if (request.method === 'HEAD') response.end()
    else createReadStream(file).pipe(response)
  })
  await new Promise((resolveListen, reject) => {
    server.once('error', reject)
    server.listen(0, '127.0.0.1', resolveListen)
  })
  const { port } = server.address()
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise((done) => server.close(() => done())),
  }
}

/** Debian's chromium from PATH (QV_CHROMIUM overrides). */
export function findChromium() {
  if (process.env.QV_CHROMIUM) return process.env.QV_CHROMIUM
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = join(dir, name)
      if (dir && existsSync(candidate)) return candidate
    }
  }
  throw new Error('chromium was not found on PATH')
}

export const chromiumFlags = [
  '--headless',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--no-first-run',
]

/** A headless chromium driven by playwright-core. Close it with browser.close(). */
export async function launchBrowser() {
  const { chromium } = requireFromWeb('playwright-core')
  return chromium.launch({ executablePath: findChromium(), headless: true, args: chromiumFlags })
}

const isLoopback = (url) => {
  try {
    const { protocol, hostname } = new URL(url)
    if (protocol === 'data:' || protocol === 'blob:') return true
    return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]'
  } catch {
    return false
  }
}

/**
 * Opens url in a fresh context (its own storage). Collects console lines, page errors and
 * refused off-loopback requests. Answers { context, page, consoleLines, pageErrors, refused }.
 */
export async function openPage(browser, url, { viewport = { width: 1200, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport })
  const refused = []
  await context.route('**/*', (route) => {
    const target = route.request().url()
    if (isLoopback(target)) return route.continue()
    refused.push(target)
    return route.abort('blockedbyclient')
  })
  const page = await context.newPage()
  const consoleLines = []
  const pageErrors = []
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }))
  page.on('pageerror', (error) => pageErrors.push(error.message))
  await page.goto(url, { waitUntil: 'load' })
  return { context, page, consoleLines, pageErrors, refused }
}

/** Saves a full-page screenshot under build/test-results/screenshots and answers its path. */
export async function screenshot(page, name) {
  const dir = join(resultsDir, 'screenshots')
  mkdirSync(dir, { recursive: true })
  const file = join(dir, `${name.replace(/[^A-Za-z0-9._-]/g, '_')}.png`)
  await page.screenshot({ path: file, fullPage: true })
  return file
}
