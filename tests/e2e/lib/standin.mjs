// The account stand-in (tools/account-standin) as a child process on 127.0.0.1,
// with its test controls, for the end-to-end runs of sign-in.
import { spawn } from 'node:child_process'
import { createInterface } from 'node:readline'
import { join } from 'node:path'
import { repoRoot } from './browser.mjs'

const standinBin = join(repoRoot, 'tools/account-standin/bin/account-standin.mjs')

/** Answers { url, publicKey, control(path, body?), mail(to), users(), stop() }. */
export async function startStandin(flags = []) {
  const child = spawn(process.execPath, [standinBin, '--port', '0', '--test-controls', ...flags], {
    stdio: ['ignore', 'pipe', 'inherit'],
  })
  const line = await new Promise((resolveLine, reject) => {
    createInterface({ input: child.stdout }).once('line', resolveLine)
    child.once('exit', (code) => reject(new Error(`account stand-in exited with ${code}`)))
  })
  const { url, publicKey } = JSON.parse(line)
  const control = async (path, body) => {
    const response = await fetch(`${url}/__test${path}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const answer = await response.json()
    if (!response.ok) throw new Error(`test control ${path}: ${JSON.stringify(answer)}`)
    return answer
  }
  return {
    url,
    publicKey,
    control,
    mail: (to) => control(`/mail?to=${encodeURIComponent(to)}`),
    /** The stand-in's user record for an address, or undefined. */
    user: async (email) => (await control('/state')).users.find((u) => u.email === email),
    /** The build settings that point the front end at this stand-in. */
    buildEnv: { VITE_ACCOUNT_SERVICE_URL: url, VITE_ACCOUNT_PUBLIC_KEY: publicKey },
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done()
        child.once('exit', () => done())
        child.kill('SIGTERM')
      }),
  }
}

/** The subject of a JWT, without checking its signature. */
export function jwtSubject(token) {
  try {
    return JSON.parse(Buffer.from(String(token).split('.')[1] ?? '', 'base64url').toString('utf8')).sub ?? null
  } catch {
    return null
  }
}

/** Follows the fake provider's browser leg without a browser: the callback URL it redirects to. */
export async function providerRedirect(authorizeUrl, email) {
  const url = new URL(authorizeUrl)
  url.searchParams.set('login_hint', email)
  const response = await fetch(url, { redirect: 'manual' })
  const location = response.headers.get('location')
  if (response.status !== 302 || !location) throw new Error(`authorize answered ${response.status}: ${await response.text()}`)
  return location
}
