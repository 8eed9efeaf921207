import { describe, expect, it } from 'vitest'
import { getUpdateInstanceId, storageKeys } from './storageKeys'

function memory() {
  const data = new Map<string, string>()
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data }
}

describe('update instance id', () => {
  it('is made once, stored, and kept', () => {
    const storage = memory()
    let n = 0
    const random = { uuid: () => `uuid-${++n}`, fraction: () => 0.5, now: () => 1 }
    expect(getUpdateInstanceId(storage, random)).toBe('uuid-1')
    expect(getUpdateInstanceId(storage, random)).toBe('uuid-1')
    expect(storage.data.get(storageKeys.updateInstanceId)).toBe('uuid-1')
  })

  it('falls back to time and a random fraction without a UUID source', () => {
    const storage = memory()
    expect(getUpdateInstanceId(storage, { fraction: () => 0.75, now: () => 1700000000000 })).toBe('upd-1700000000000-c')
  })
})
