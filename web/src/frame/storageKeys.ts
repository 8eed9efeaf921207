// The frame's local-storage keys and the update instance id.
export const storageKeys = {
  recentFiles: 'brevin_recent_files',
  computeDevice: 'brevin_compute_device',
  updateInstanceId: 'brevin_update_instance_id',
} as const

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>

// Made once and kept; the same id goes with every update check of this installation.
export function getUpdateInstanceId(
  storage: KeyValueStore,
  random: { uuid?: () => string; fraction: () => number; now: () => number } = {
    uuid: typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function' ? () => crypto.randomUUID() : undefined,
    fraction: Math.random,
    now: Date.now,
  },
): string {
  const stored = storage.getItem(storageKeys.updateInstanceId)
  if (stored) return stored
  const id = random.uuid ? random.uuid() : `upd-${random.now()}-${random.fraction().toString(16).slice(2)}`
  storage.setItem(storageKeys.updateInstanceId, id)
  return id
}
