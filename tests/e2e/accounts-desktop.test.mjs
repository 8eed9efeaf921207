// Accounts in the real window: the front end built against the account stand-in
// (served through QV_TEST_WEB_DIST) signs in; the host keeps the token in the
// keyring and the token's subject as its active user; a browser sign-in is
// completed by a deep link handed to a second start of the program.
import { test, before, after, beforeEach } from 'node:test'
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { buildFrontEnd, privateDir, removeDir } from './lib/browser.mjs'
import { privateEnvironment, startApp, waitFor, withTimeout } from './lib/desktop.mjs'
import { jwtSubject, providerRedirect, startStandin } from './lib/standin.mjs'
import { DesktopSession } from './lib/webdriver.mjs'

const run = promisify(execFile)
const keyringEntry = ['service', 'com.brevin.transcription', 'account', 'auth_token']
// A keyring call that hangs is ended, so the wait around it can try again.
const keyringCall = { timeout: 10000 }

let work
let standin
let dist
let fakeBin

// The token the host keeps in the keyring, or null. A lookup that hung or failed
// throws: it says nothing about the token.
async function keyringToken() {
  try {
    const { stdout } = await run('secret-tool', ['lookup', ...keyringEntry], keyringCall)
    return stdout === '' ? null : stdout
  } catch (error) {
    // secret-tool exits with 1 when no entry matches.
    if (error.code === 1 && !error.killed) return null
    throw error
  }
}

function storeInKeyring(secret) {
  return new Promise((resolveStore, reject) => {
    const child = spawn('secret-tool', ['store', '--label=stale token', ...keyringEntry], { stdio: ['pipe', 'ignore', 'pipe'], ...keyringCall })
    let errors = ''
    child.stderr.on('data', (d) => (errors += d))
    child.on('exit', (code) => (code === 0 ? resolveStore() : reject(new Error(`secret-tool store: ${errors}`))))
    child.stdin.end(secret)
  })
}

const clearKeyring = () => run('secret-tool', ['clear', ...keyringEntry], keyringCall).catch(() => {})

before(async () => {
  work = privateDir('qv-accounts-desktop-')
  standin = await startStandin()
  dist = await buildFrontEnd(join(work, 'dist'), { settings: standin.buildEnv })
  // Opening the system browser records the address instead.
  fakeBin = join(work, 'bin')
  mkdirSync(fakeBin)
  writeFileSync(join(fakeBin, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$1" >> "$QV_TEST_OPENED"\n')
  chmodSync(join(fakeBin, 'xdg-open'), 0o755)
})

after(async () => {
  await clearKeyring()
  await standin?.stop()
  removeDir(work)
})

beforeEach(async () => {
  await standin.control('/reset', {})
  await clearKeyring()
})

// A window with private data folders, or those of an earlier window (a restart).
// withService serves the front end built against the stand-in; without it the
// embedded default build runs.
async function openWindow(t, { withService = true, env: earlier } = {}) {
  let env = earlier
  if (!env) {
    let home
    ;({ home, env } = privateEnvironment({
      PATH: `${fakeBin}:${process.env.PATH}`,
      QV_TEST_OPENED: join(work, `opened-${Date.now()}.txt`),
      ...(withService ? { QV_TEST_WEB_DIST: dist } : {}),
    }))
    env.APP_DATA_DIR = join(home, 'appdata')
    mkdirSync(env.APP_DATA_DIR)
  }
  const session = await DesktopSession.start({ env })
  t.after(() => session.close())
  await session.setScriptTimeout(20000)
  const host = async (command, args = {}) => {
    const answer = await session.evaluate('return await window.__QV_IPC__.invoke(arguments[0], arguments[1])', [command, args])
    if (answer.error !== undefined) throw new Error(`${command}: ${answer.error}`)
    return answer.value
  }
  const supportLog = () => {
    const file = join(env.XDG_STATE_HOME, 'Quorvane', 'logs', 'support.log')
    return existsSync(file) ? readFileSync(file, 'utf8') : ''
  }
  return { session, env, host, supportLog }
}

// Signed in: the frame shows, the keyring holds the user's token and the host's
// active user is that token's subject.
async function assertSignedIn({ session, host, supportLog }, email, event) {
  await session.waitFor('[data-testid="page-frame"]', 20000)
  const user = await standin.user(email)
  const token = await waitFor('token in the keyring', keyringToken)
  assert.equal(jwtSubject(token), user.id)
  assert.equal(await host('get_active_user'), user.id)
  const log = await waitFor(`${event} in the support log`, () => {
    const text = supportLog()
    return text.includes(`"${event}"`) && text
  })
  assert.ok(!log.includes(email), 'no e-mail address in the support log')
  assert.ok(!log.includes(token), 'no token in the support log')
}

test('the default build starts in the frame as the offline user and drops a stale token', async (t) => {
  await storeInKeyring('stale.token.from-an-earlier-build')
  assert.equal(await keyringToken(), 'stale.token.from-an-earlier-build')
  const { session, host } = await openWindow(t, { withService: false })
  await session.waitFor('[data-testid="page-frame"]', 20000)
  await waitFor('offline user', async () => (await host('get_active_user')) === 'offline-user')
  assert.equal(await keyringToken(), null)
})

test('a password sign-in in the window keeps the token for its user; a restart refreshes it', async (t) => {
  const email = 'ada@example.test'
  await standin.control('/users', { email, password: 'window-secret', user_metadata: { full_name: 'Ada' } })
  // Tokens this short are traded for new ones as soon as the next start finds them.
  await standin.control('/config', { accessTokenTtl: 30 })
  const app = await openWindow(t)
  const { session } = app
  await session.type(await session.waitFor('#email', 20000), email)
  await session.type(await session.find('#password'), 'window-secret')
  await session.click(await session.find('form button[type="submit"]'))
  await assertSignedIn(app, email, 'auth.login_success')
  const first = await keyringToken()

  await session.close()
  const restarted = await openWindow(t, { env: app.env })
  await waitFor('refreshed token in the keyring', async () => {
    const token = await keyringToken()
    return token !== null && token !== first
  })
  await assertSignedIn(restarted, email, 'auth.session_restored')
})

// The callback comes back on the scheme the app asked for, or on the product's own
// scheme, which the program registers as well.
for (const scheme of ['brevin', 'quorvane']) {
  test(`a ${scheme}:// link given to a second start completes the pending browser sign-in`, async (t) => {
    const email = `${scheme}@example.test`
    const app = await openWindow(t)
    const { session, env } = app
    await session.click(await session.waitFor("//button[normalize-space()='Google']", 20000))

    // The app handed the provider's address to the system browser.
    const opened = await waitFor('system browser opened', () =>
      existsSync(env.QV_TEST_OPENED) ? readFileSync(env.QV_TEST_OPENED, 'utf8').trim() : null,
    )
    const authorize = new URL(opened)
    assert.equal(`${authorize.origin}${authorize.pathname}`, `${standin.url}/auth/v1/authorize`)
    assert.equal(authorize.searchParams.get('provider'), 'google')
    assert.equal(authorize.searchParams.get('code_challenge_method'), 's256')
    assert.ok(authorize.searchParams.get('state'))
    assert.equal(authorize.searchParams.get('redirect_to'), 'brevin://auth-callback')

    const redirect = await providerRedirect(opened, email)
    assert.match(redirect, /^brevin:\/\/auth-callback\?code=[^&]+&state=/)
    const callback = redirect.replace(/^brevin:/, `${scheme}:`)
    const second = startApp([callback], env)
    assert.equal((await withTimeout(second.exited, 15000, 'second start')).code, 0, second.output())
    await assertSignedIn(app, email, 'auth.oauth_login_success')
  })
}

test('without --automation the program ignores QV_TEST_WEB_DIST', async () => {
  const { home, env } = privateEnvironment({ QV_TEST_WEB_DIST: dist })
  env.APP_DATA_DIR = join(home, 'appdata')
  const program = startApp([], env)
  try {
    // Only the embedded default build runs offline; the folder's build has a service.
    const log = join(env.XDG_STATE_HOME, 'Quorvane', 'logs', 'support.log')
    await waitFor('the embedded build in the support log', () =>
      existsSync(log) && readFileSync(log, 'utf8').includes('"auth.offline_mode_enabled"'),
    )
  } finally {
    program.child.kill('SIGKILL')
    await program.exited
  }
})
