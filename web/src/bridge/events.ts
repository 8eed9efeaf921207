// Listening to events the host broadcasts to the window.
import { invoke, isDesktopShell, transformCallback, unregisterCallback } from './ipc'
import type { HostEventName, HostEvents } from './types'

/** What a listener receives for each broadcast; handlers read `payload`. */
export interface EventMessage<T> {
  event: string
  id: number
  payload: T
}

export type EventHandler<T> = (message: EventMessage<T>) => void

/** Ends a listening; calling it again does nothing. */
export type Unlisten = () => Promise<void>

/**
 * Registers the handler with the host for one event. Resolves to the function that ends
 * the listening; rejects with the host's error text (nothing stays registered then).
 */
export async function listenToEvent<K extends HostEventName>(
  event: K,
  handler: EventHandler<HostEvents[K]>,
): Promise<Unlisten> {
  let active = true
  // A broadcast already on its way when the listening ends must not reach the handler.
  const callbackId = transformCallback<EventMessage<HostEvents[K]>>((message) => {
    if (active) handler(message)
  }, false)
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: callbackId })
  } catch (error) {
    active = false
    unregisterCallback(callbackId)
    throw error
  }
  return async () => {
    if (!active) return
    active = false
    unregisterCallback(callbackId)
    await invoke<null>('plugin:event|unlisten', { event, eventId })
  }
}

const stayed: Unlisten = async () => {}

/**
 * listenToEvent for screens that carry on without the events: a failed subscription is
 * logged and answers a function that does nothing. A plain browser subscribes to nothing.
 */
export async function subscribeToEvent<K extends HostEventName>(
  event: K,
  handler: EventHandler<HostEvents[K]>,
): Promise<Unlisten> {
  if (!isDesktopShell()) return stayed
  try {
    return await listenToEvent(event, handler)
  } catch (error) {
    console.error(`Failed to listen to ${event}:`, error)
    return stayed
  }
}
