// The front end's entries in the support log. Each event is cleaned here by loose rules
// (the host cleans every entry again), sent with `log_support_event`, and any failure is
// dropped: nothing rejects, nothing is printed, nothing is retried. Outside the desktop
// host nothing is sent.
import { backendApi } from '../bridge/backendApi'
import { isDesktopShell } from '../bridge/ipc'
import type { SupportLevel, SupportLogCommandPayload } from '../bridge/types'

export type SupportContext = Record<string, unknown>

const sensitiveWords = [
  'token',
  'password',
  'authorization',
  'cookie',
  'secret',
  'api_key',
  'apikey',
  'email',
  'user_id',
  'session_id',
  'device_id',
]
const itemLimit = 20
const depthLimit = 4
const messageLimit = 400

export const unknownEventName = 'app.unknown'
export const emptyMessage = 'No additional details provided.'

export function normalizeSupportEventName(name: unknown): string {
  const cleaned = String(name ?? '')
    .trim()
    .toLowerCase()
    .replace(/\s+/g, '_')
    .replace(/[^a-z0-9._-]/g, '')
  return cleaned === '' ? unknownEventName : cleaned
}

export function normalizeSupportMessage(message: unknown): string {
  const text = String(message ?? '')
    .replace(/\s+/g, ' ')
    .trim()
  if (text === '') return emptyMessage
  return text.length > messageLimit ? `${text.slice(0, messageLimit - 3)}...` : text
}

const isSensitive = (key: string) => {
  const lower = key.toLowerCase()
  return sensitiveWords.some((word) => lower.includes(word))
}

/** Cleans one value at the given depth (the context object is depth 0); undefined means nothing. */
export function sanitizeSupportContext(value: unknown, depth = 0): unknown {
  if (depth > depthLimit) return '[truncated-depth]'
  if (value === null || value === undefined) return undefined
  if (typeof value === 'string') return normalizeSupportMessage(value)
  if (typeof value === 'number' || typeof value === 'boolean') return value
  if (Array.isArray(value)) return value.slice(0, itemLimit).map((item) => sanitizeSupportContext(item, depth + 1) ?? null)
  if (typeof value === 'object') {
    const cleaned: SupportContext = {}
    for (const [key, item] of Object.entries(value).slice(0, itemLimit)) {
      if (isSensitive(key)) {
        cleaned[key] = '[redacted]'
        continue
      }
      const kept = sanitizeSupportContext(item, depth + 1)
      if (kept !== undefined) cleaned[key] = kept
    }
    return cleaned
  }
  return String(value)
}

function topLevelContext(context: unknown): SupportContext | undefined {
  if (!context) return undefined
  const cleaned = sanitizeSupportContext(context, 0)
  if (cleaned === null || typeof cleaned !== 'object' || Array.isArray(cleaned)) return undefined
  return Object.keys(cleaned).length > 0 ? (cleaned as SupportContext) : undefined
}

export async function sendSupportEvent(payload: SupportLogCommandPayload): Promise<void> {
  if (!isDesktopShell()) return
  try {
    await backendApi.logSupportEvent(payload)
  } catch {
    // The support log never fails what the caller was doing.
  }
}

async function send(level: SupportLevel, event: string, message: string, context?: unknown, code?: string) {
  let payload: SupportLogCommandPayload
  try {
    payload = { level, event: normalizeSupportEventName(event), message: normalizeSupportMessage(message) }
    if (code !== undefined && code !== null) payload.code = code
  } catch {
    return
  }
  try {
    const cleaned = topLevelContext(context)
    if (cleaned) payload.context = cleaned
  } catch {
    // A context that cannot be read (a throwing getter, a revoked proxy): the event goes without it.
  }
  await sendSupportEvent(payload)
}

export function logSupportInfo(event: string, message: string, context?: SupportContext): Promise<void> {
  return send('INFO', event, message, context)
}

export function logSupportWarning(event: string, message: string, context?: SupportContext, code?: string): Promise<void> {
  return send('WARNING', event, message, context, code)
}

export function logSupportError(event: string, message: string, context?: SupportContext, code?: string): Promise<void> {
  return send('ERROR', event, message, context, code)
}
