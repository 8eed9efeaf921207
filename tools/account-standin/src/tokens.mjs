// Signed tokens, password hashes and random codes for the stand-in.
import { createHash, createHmac, randomBytes, randomInt, scryptSync, timingSafeEqual } from 'node:crypto'

export const base64url = (buffer) => Buffer.from(buffer).toString('base64url')

export function signJwt(payload, secret) {
  const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }))
  const body = base64url(JSON.stringify(payload))
  const signature = createHmac('sha256', secret).update(`${header}.${body}`).digest('base64url')
  return `${header}.${body}.${signature}`
}

// The payload of a token this server signed and that has not expired, else null.
export function verifyJwt(token, secret, nowSeconds) {
  const parts = typeof token === 'string' ? token.split('.') : []
  if (parts.length !== 3) return null
  const expected = createHmac('sha256', secret).update(`${parts[0]}.${parts[1]}`).digest()
  const given = Buffer.from(parts[2], 'base64url')
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null
  let payload
  try {
    payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'))
  } catch {
    return null
  }
  if (typeof payload !== 'object' || payload === null) return null
  if (typeof payload.exp === 'number' && payload.exp <= nowSeconds) return null
  return payload
}

// Cheap scrypt parameters: this server only ever holds test accounts.
const scryptOptions = { N: 1024, r: 8, p: 1 }

export function hashPassword(password) {
  const salt = randomBytes(16)
  const hash = scryptSync(password, salt, 32, scryptOptions)
  return `${salt.toString('base64')}:${hash.toString('base64')}`
}

export function checkPassword(password, stored) {
  const [salt, hash] = String(stored).split(':')
  if (!salt || !hash) return false
  const expected = Buffer.from(hash, 'base64')
  const actual = scryptSync(password, Buffer.from(salt, 'base64'), expected.length, scryptOptions)
  return timingSafeEqual(actual, expected)
}

export const randomToken = (bytes = 24) => base64url(randomBytes(bytes))
export const sixDigitCode = () => String(randomInt(0, 1_000_000)).padStart(6, '0')
export const pkceChallenge = (verifier) => base64url(createHash('sha256').update(verifier).digest())

export function sameText(a, b) {
  const x = Buffer.from(String(a))
  const y = Buffer.from(String(b))
  return x.length === y.length && timingSafeEqual(x, y)
}
