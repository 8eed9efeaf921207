// A stand-in for the host's bridge object, for tests: records every call as the host
// receives it (after JSON encoding, so keys with undefined values are gone), answers
// from per-command handlers, and runs the event plugin with real callback ids.
import type { HostBridge } from './ipc'

export interface FakeHostCall {
  cmd: string
  args: Record<string, unknown>
}

/** Answers a command: return a value, or throw a text to fail it. */
export type FakeCommand = (args: Record<string, unknown>) => unknown

export interface FakeHost {
  readonly calls: FakeHostCall[]
  /** Calls of one command, in order. */
  callsOf(cmd: string): FakeHostCall[]
  answer(cmd: string, value: unknown): void
  fail(cmd: string, text: string): void
  handle(cmd: string, fn: FakeCommand): void
  /** Broadcasts to every listener of the event, in registration order. */
  emit(event: string, payload: unknown): void
  listenerCount(event: string): number
  callbackCount(): number
  uninstall(): void
}

const key = '__QV_IPC__'

export function installFakeHost(commands: Record<string, FakeCommand> = {}): FakeHost {
  const handlers = new Map<string, FakeCommand>(Object.entries(commands))
  const callbacks = new Map<number, { fn: (payload: unknown) => void; once: boolean }>()
  const listeners: { event: string; id: number; handler: number }[] = []
  const calls: FakeHostCall[] = []
  let nextCallback = 1
  let nextEvent = 1

  const deliver = (id: number, message: unknown) => {
    const entry = callbacks.get(id)
    if (!entry) return
    if (entry.once) callbacks.delete(id)
    entry.fn(message)
  }

  handlers.set('plugin:event|listen', (args) => {
    const id = nextEvent++
    listeners.push({ event: String(args.event), id, handler: Number(args.handler) })
    return id
  })
  handlers.set('plugin:event|unlisten', (args) => {
    const at = listeners.findIndex((l) => l.event === args.event && l.id === args.eventId)
    if (at >= 0) listeners.splice(at, 1)
    return null
  })

  const bridge: HostBridge = {
    async invoke(cmd, args) {
      const sent = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>
      calls.push({ cmd, args: sent })
      await Promise.resolve()
      const handler = handlers.get(cmd)
      if (!handler) throw `Command ${cmd} not found`
      return handler(sent)
    },
    transformCallback(fn, once) {
      const id = nextCallback++
      callbacks.set(id, { fn, once })
      return id
    },
    unregisterCallback(id) {
      callbacks.delete(id)
    },
    convertFileSrc(path) {
      return `http://127.0.0.1:1/token/${encodeURIComponent(path)}`
    },
  }
  ;(window as unknown as Record<string, unknown>)[key] = bridge

  return {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    answer: (cmd, value) => handlers.set(cmd, () => value),
    fail: (cmd, text) =>
      handlers.set(cmd, () => {
        throw text
      }),
    handle: (cmd, fn) => handlers.set(cmd, fn),
    emit(event, payload) {
      for (const l of listeners.filter((x) => x.event === event))
        deliver(l.handler, JSON.parse(JSON.stringify({ event, id: l.id, payload })))
    },
    listenerCount: (event) => listeners.filter((l) => l.event === event).length,
    callbackCount: () => callbacks.size,
    uninstall() {
      delete (window as unknown as Record<string, unknown>)[key]
    },
  }
}
