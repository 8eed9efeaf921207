import { describe, expect, it } from 'vitest'
import { formatDate, formatDateTime, loadRecentFiles, mergeReload, recentFilesKey, type RowStatus } from './records'

describe('row formats', () => {
  it.each([
    [new Date(2025, 0, 5, 14, 3, 7), 'Jan 5, 2025', 'Jan 5, 2025, 14:03:07'],
    [new Date(2024, 11, 31, 0, 0, 9), 'Dec 31, 2024', 'Dec 31, 2024, 00:00:09'],
  ])('%s', (date, day, full) => {
    expect(formatDate(date)).toBe(day)
    expect(formatDateTime(date)).toBe(full)
  })
})

describe('reload merge', () => {
  const row = (id: string, status: RowStatus) => ({ id, status })
  it('keeps live in-flight rows the host does not list, ahead of the loaded ones', () => {
    const current = [row('q', 'queued'), row('p', 'processing'), row('dup', 'processing'), row('f', 'failed'), row('ghost', 'processing')]
    const loaded = [row('dup', 'completed'), row('1', 'completed')]
    const live = new Set(['q', 'p', 'dup'])
    expect(mergeReload(current, loaded, (id) => live.has(id)).map((r) => r.id)).toEqual(['q', 'p', 'dup', '1'])
  })
})

describe('stored rows', () => {
  it.each([['not json'], ['{"a":1}']])('reads %s as no rows', (text) => {
    const storage = { getItem: () => text, setItem: () => {}, removeItem: () => {} }
    expect(loadRecentFiles(storage)).toEqual([])
    expect(recentFilesKey).toBe('brevin_recent_files')
  })
})
