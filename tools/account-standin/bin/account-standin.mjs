#!/usr/bin/env node
// Starts the account stand-in and prints one JSON line: {"url": ..., "publicKey": ...}.
import { readFileSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { createStandin } from '../src/server.mjs'

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '0' },
    host: { type: 'string', default: '127.0.0.1' },
    'confirm-email': { type: 'boolean', default: false },
    'test-controls': { type: 'boolean', default: false },
    'access-token-ttl': { type: 'string' },
    origin: { type: 'string', multiple: true, default: [] },
    redirect: { type: 'string', multiple: true, default: [] },
    seed: { type: 'string' },
  },
})

if (values.host !== '127.0.0.1' && values.host !== '::1' && values.host !== 'localhost') {
  console.error('account-standin: only loopback addresses are served')
  process.exit(2)
}

const seed = values.seed ? JSON.parse(readFileSync(values.seed, 'utf8')) : {}
const standin = createStandin({
  confirmEmail: values['confirm-email'],
  testControls: values['test-controls'],
  accessTokenTtl: values['access-token-ttl'] ? Number(values['access-token-ttl']) : undefined,
  origins: values.origin,
  redirects: values.redirect,
  appSettings: seed.appSettings,
})
const url = await standin.listen(Number(values.port), values.host)
for (const user of seed.users ?? []) {
  await fetch(`${url}/auth/v1/signup`, {
    method: 'POST',
    headers: { apikey: standin.publicKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email: user.email, password: user.password, data: user.data ?? {} }),
  })
}
process.stdout.write(`${JSON.stringify({ url, publicKey: standin.publicKey })}\n`)

const stop = () => standin.close().then(() => process.exit(0))
process.on('SIGTERM', stop)
process.on('SIGINT', stop)
