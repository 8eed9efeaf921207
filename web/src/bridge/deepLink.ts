// Deep links opened by the system (also through a second start of the program).
// Loaded on first use.
import { listenToEvent, type Unlisten } from './events'
import { invoke } from './ipc'

/** Calls the handler with the list of opened URLs for every broadcast. */
export function listenForOpenedUrls(handler: (urls: string[]) => void): Promise<Unlisten> {
  return listenToEvent('deep-link://new-url', (message) => handler(message.payload))
}

/** The URLs the program was started with, or null. */
export function getCurrentDeepLinks(): Promise<string[] | null> {
  return invoke<string[] | null>('plugin:deep-link|get_current', {})
}
