import type { FileItem, SubtitleRow } from './records'
import {
  allFilesRows,
  compareNewestFirst,
  createdTime,
  dashboardFileType,
  fileTypeKey,
  modeBadge,
  recentRows,
  rowMenuEntries,
  statusBadge,
} from './rows'

const file = (id: string, name: string, created: string, extra: Partial<FileItem> = {}): FileItem => ({
  id,
  name,
  created,
  status: 'completed',
  service: 'Transcription',
  uploadedAt: created,
  duration: '01:00',
  model: 'base',
  ...extra,
})

const subtitle = (id: string, name: string, created: string): SubtitleRow => ({ id, name, created, status: 'completed' })

describe('type texts', () => {
  it.each([
    ['interview.mp3', 'audio', 'audio'],
    ['clip.MKV', 'video', 'video'],
    ['report.WMV', 'audio', 'video'],
    ['notes.pdf', 'audio', 'document'],
    ['talk.final.webm', 'video', 'video'],
    ['mp4', 'video', 'video'],
    ['Meeting 12', 'audio', 'file'],
    ['archive.tar.gz', 'audio', 'file'],
    ['trailing.', 'audio', 'file'],
    ['constructor', 'audio', 'file'],
  ])('%s: dashboard %s, All Files %s', (name, dashboard, allFiles) => {
    expect(dashboardFileType(name)).toBe(dashboard)
    expect(fileTypeKey(name)).toBe(allFiles)
  })
})

describe('mode badge', () => {
  it.each([
    [{ mode: 'Standard', model: 'unknown' }, 'standard'],
    [{ mode: 'Precision' }, 'precision'],
    [{ mode: 'Rapid' }, 'rapid'],
    [{ mode: '', model: 'unknown' }, 'standard'],
    [{ model: 'fast2' }, 'precision'],
    [{ model: 'large-v3' }, 'precision'],
    [{ model: 'whisper-int8' }, 'rapid'],
    [{ model: 'base' }, 'rapid'],
    [{ model: 'FASTEST' }, 'rapid'],
    [{ model: 'balanced' }, 'standard'],
    [{ model: 'small' }, 'standard'],
    [{ model: 'accurate' }, 'precision'],
    [{ mode: 'Rapid', model: 'fast2' }, 'rapid'],
    [{}, 'standard'],
  ])('%o shows %s', (row, badge) => {
    expect(modeBadge(row)).toBe(badge)
  })
})

describe('status badge', () => {
  it.each([
    [{ status: 'completed' }, 'dashboard', { kind: 'completed' }],
    [{ status: 'queued', progressText: 'In queue' }, 'allFiles', { kind: 'queued' }],
    [{ status: 'failed' }, 'dashboard', { kind: 'failed' }],
    [{ status: 'processing', progress: 42, progressText: 'Transcribing audio...' }, 'dashboard', { kind: 'transcribing', percent: 42 }],
    [{ status: 'processing', progress: 42, progressText: 'Transcribing audio...' }, 'allFiles', { kind: 'transcribing', percent: 42 }],
    [{ status: 'processing', progress: 7, progressText: 'transcribing chunk 2' }, 'dashboard', { kind: 'transcribing', percent: 7 }],
    [{ status: 'processing', progress: 7, progressText: 'transcribing chunk 2' }, 'allFiles', { kind: 'progress', text: 'transcribing chunk 2' }],
    [{ status: 'processing', progressText: 'Transcribing' }, 'allFiles', { kind: 'transcribing', percent: 0 }],
    [{ status: 'processing', progressText: 'Preparing...' }, 'dashboard', { kind: 'progress', text: 'Preparing...' }],
    [{ status: 'processing', progressText: '' }, 'allFiles', { kind: 'progress', text: null }],
    [{ status: 'processing' }, 'dashboard', { kind: 'progress', text: null }],
  ] as const)('%o on %s', (row, page, badge) => {
    expect(statusBadge(row, page)).toEqual(badge)
  })
})

describe('row menus', () => {
  it.each([
    ['transcription', 'queued', ['removeFromQueue']],
    ['transcription', 'processing', ['stopAndRemove']],
    ['transcription', 'completed', ['edit', 'rename', 'separator', 'delete']],
    ['transcription', 'failed', ['edit', 'rename', 'separator', 'delete']],
    ['subtitle', 'completed', ['edit', 'separator', 'delete']],
  ] as const)('%s %s', (kind, status, entries) => {
    expect(rowMenuEntries(kind, status)).toEqual(entries)
  })
})

describe('created texts as dates', () => {
  it.each([
    ['Mar 07, 2025', 'Mar 7, 2025'],
    ['Jan 5, 2025, 14:03:07', 'Jan 5, 2025 14:03:07'],
    ['January 5, 2025', 'Jan 5, 2025'],
    ['Sept 1, 2024', 'Sep 1, 2024'],
    ['2025-01-05T14:03:07Z', 'Jan 5, 2025, 14:03:07'],
  ])('%s reads as %s', (text, same) => {
    expect(createdTime(text)).not.toBeNull()
    expect(createdTime(text)).toBe(createdTime(same))
  })

  it.each(['', '--', 'Feb 30, 2025', 'Foo 1, 2025', 'Mar 7 2025', 'Jan 5, 2025, 25:00:00', '13/01/2025', 'Marchx 1, 2025'])(
    '%j does not read',
    (text) => {
      expect(createdTime(text)).toBeNull()
    },
  )

  it('orders a time of day after midnight of the same date', () => {
    expect(createdTime('Mar 07, 2025, 00:00:01')!).toBeGreaterThan(createdTime('Mar 07, 2025')!)
    expect(createdTime('Mar 08, 2025')!).toBeGreaterThan(createdTime('Mar 07, 2025, 23:59:59')!)
    expect(createdTime('Jan 1, 2026')!).toBeGreaterThan(createdTime('Dec 31, 2025, 23:59:59')!)
  })
})

describe('All Files order', () => {
  const order = (rows: FileItem[]) => [...rows].sort(compareNewestFirst).map((row) => row.name)

  it('puts the later date first, then the larger item id, then names alphabetically', () => {
    expect(
      order([
        file('1741305600000', 'older', 'Mar 06, 2025'),
        file('1741392000000', 'same day, smaller id', 'Mar 07, 2025'),
        file('1741392999999', 'same day, larger id', 'Mar 07, 2025'),
        file('1736085787000', 'job row today', 'Mar 07, 2025, 14:03:07'),
        file('2', 'b', 'Jan 01, 2024'),
        file('2', 'a', 'Jan 01, 2024'),
      ]),
    ).toEqual(['job row today', 'same day, larger id', 'same day, smaller id', 'older', 'a', 'b'])
  })

  it('compares ids as numbers, not as text', () => {
    expect(order([file('9', 'nine', 'Mar 07, 2025'), file('10', 'ten', 'Mar 07, 2025')])).toEqual(['ten', 'nine'])
    expect(order([file('x-009', 'nine', 'Mar 07, 2025'), file('x-10', 'ten', 'Mar 07, 2025')])).toEqual(['ten', 'nine'])
  })

  it('puts rows whose date does not read after dated ones and keeps the order total', () => {
    const rows = [file('3', 'c', 'soon'), file('1', 'a', 'Jan 01, 2020'), file('2', 'b', ''), file('4', 'd', 'Jan 01, 2021')]
    expect(order(rows)).toEqual(['d', 'a', 'c', 'b'])
    expect(order([...rows].reverse())).toEqual(['d', 'a', 'c', 'b'])
  })

  it('filters, searches and mixes transcriptions with subtitles', () => {
    const files = [file('100', 'Team meeting', 'Mar 07, 2025'), file('50', 'Lecture', 'Mar 01, 2025')]
    const subs = [subtitle('200', 'Meeting captions', 'Mar 05, 2025'), subtitle('20', 'Trailer', 'Mar 08, 2025')]
    const keys = (filter: 'all' | 'transcriptions' | 'subtitles', search: string) =>
      allFilesRows(files, subs, filter, search).map((entry) => entry.key)
    expect(keys('all', '')).toEqual(['subtitle-20', 'transcription-100', 'subtitle-200', 'transcription-50'])
    expect(keys('all', 'MEET')).toEqual(['transcription-100', 'subtitle-200'])
    expect(keys('transcriptions', '')).toEqual(['transcription-100', 'transcription-50'])
    expect(keys('subtitles', 'zzz')).toEqual([])
  })
})

describe('dashboard rows', () => {
  it('shows the first five matches in list order', () => {
    const rows = Array.from({ length: 7 }, (_, i) => file(String(i), i === 6 ? 'Team meeting' : `Lecture ${i}`, 'Mar 07, 2025'))
    expect(recentRows(rows, '').map((row) => row.id)).toEqual(['0', '1', '2', '3', '4'])
    expect(recentRows(rows, 'MEET').map((row) => row.name)).toEqual(['Team meeting'])
  })

  it('answers what filtering the whole list and keeping five would, in a big library', () => {
    const rows = Array.from({ length: 10000 }, (_, i) => file(String(i), i % 997 === 3 ? `Weekly MEETING ${i}` : `Lecture ${i}`, 'Mar 07, 2025'))
    const whole = (search: string) => rows.filter((row) => row.name.toLowerCase().includes(search.toLowerCase())).slice(0, 5)
    for (const search of ['', 'meeting', 'Lecture 99', '9999', 'nothing'])
      expect(recentRows(rows, search), search).toEqual(whole(search))
  })
})
