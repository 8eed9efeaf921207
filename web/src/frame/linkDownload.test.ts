import { beforeAll, describe, expect, it, vi } from 'vitest'
import { initTranslations } from '../i18n/i18n'
import { idleDownload, runLinkDownload, type DownloadState } from './linkDownload'

beforeAll(() => initTranslations('en'))

function setup(result: Promise<unknown>) {
  let state: DownloadState = idleDownload
  const seen: DownloadState[] = []
  const handlers: ((payload: unknown) => void)[] = []
  const unlisten = vi.fn()
  const host = {
    isDesktopShell: true,
    listen: vi.fn(async (_event: string, handler: (payload: never) => void) => {
      handlers.push(handler as (payload: unknown) => void)
      return unlisten
    }),
    downloadYoutubeAudio: vi.fn(() => result as never),
    downloadCloudAudio: vi.fn(() => result as never),
  }
  const update = (next: DownloadState | ((s: DownloadState) => DownloadState)) => {
    state = typeof next === 'function' ? next(state) : next
    seen.push(state)
  }
  return { host, update, seen, handlers, unlisten, state: () => state }
}

const answer = { success: true, file_path: '/a.m4a', video_title: 'Talk', error: null, transcription_id: '42' }

describe('link downloads', () => {
  it.each([
    ['youtube', 'youtube-download-progress', { success: true, filePath: '/a.m4a', videoTitle: 'Talk', error: null, transcriptionId: '42' }],
    ['cloud', 'cloud-download-progress', answer],
  ] as const)('%s: relays progress, ends the mark and answers in the dialog\'s shape', async (kind, event, expected) => {
    let finish!: (value: unknown) => void
    const s = setup(new Promise((resolve) => (finish = resolve)))
    const done = runLinkDownload(kind, 'https://example.test/v', s.host, s.update)
    await vi.waitFor(() => expect(s.handlers).toHaveLength(1))
    expect(s.host.listen).toHaveBeenCalledWith(event, expect.any(Function))
    expect(s.state()).toEqual({ isDownloading: true, downloadProgress: 0, downloadMessage: 'Starting download...' })
    s.handlers[0]({ progress: 40, message: 'Downloading audio' })
    expect(s.state()).toMatchObject({ downloadProgress: 40, downloadMessage: 'Downloading audio' })
    finish(answer)
    expect(await done).toEqual(expected)
    expect(s.unlisten).toHaveBeenCalled()
    expect(s.state().isDownloading).toBe(false)
  })

  it('answers a failed call as a failure record', async () => {
    const s = setup(Promise.reject(new Error('yt-dlp missing')))
    expect(await runLinkDownload('youtube', 'u', s.host, s.update)).toMatchObject({ success: false, error: 'yt-dlp missing' })
    expect(s.state().isDownloading).toBe(false)
  })

  it.each([
    ['a lost connection', 'yt-dlp failed: ERROR: <urlopen error [Errno -3] Temporary failure in name resolution>',
      'Network error occurred. Please check your connection and try again.', 1],
    ['any other refusal', 'yt-dlp failed: ERROR: Video unavailable', 'yt-dlp failed: ERROR: Video unavailable', 0],
  ])('shows %s in words a person understands', async (_what, error, shown, cleared) => {
    const s = setup(Promise.resolve({ success: false, error }))
    const connectivity = { clearCache: vi.fn() }
    expect(await runLinkDownload('cloud', 'u', s.host, s.update, connectivity)).toMatchObject({ success: false, error: shown })
    expect(connectivity.clearCache).toHaveBeenCalledTimes(cleared)
  })
})
