import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { AuthContext, defaultAuthState, type AuthContextValue } from '../auth/AuthContext'
import { initTranslations } from '../i18n/i18n'
import { LanguageContext } from '../i18n/LanguageProvider'
import { supportedLanguages } from '../i18n/languages'
import type { JobQueue, Unlisten } from '../queue/jobQueue'
import { App } from './App'
import type { FrameHost, Workspace } from './host'
import { computeDeviceKey, firstListingWaitMs } from './startup'

beforeAll(async () => {
  await initTranslations('en')
})

const personal: Workspace = { id: 'personal', name: 'Personal', color: '#6366F1', createdAt: '', isDefault: true }

function fakeHost(overrides: Partial<FrameHost> = {}): FrameHost {
  return {
    isDesktopShell: true,
    listWorkspaces: vi.fn(async () => [personal]),
    getActiveWorkspace: vi.fn(async () => 'personal'),
    setActiveWorkspace: vi.fn(async () => {}),
    createWorkspace: vi.fn(),
    renameWorkspace: vi.fn(),
    deleteWorkspace: vi.fn(),
    listTranscriptions: vi.fn(async () => [{ id: '17', name: 'Team meeting', created: 'Jan 5, 2025', duration: '01:00', model: 'base', transcriptPath: '/t/17/transcript.txt', audioPath: null, mode: '', edited: false, tags: [], translations: [] }]),
    listSubtitleProjects: vi.fn(async () => []),
    detectGpu: vi.fn(async () => ({ gpu_available: false, gpu_name: null, cuda_version: null })),
    getDistributionMode: vi.fn(async () => 'direct' as const),
    transcribeAudio: vi.fn(() => new Promise<never>(() => {})),
    generateSubtitles: vi.fn(() => new Promise<never>(() => {})),
    cancelTranscription: vi.fn(async () => true),
    deleteIncompleteSubtitleProjects: vi.fn(async () => 0),
    downloadYoutubeAudio: vi.fn(),
    downloadCloudAudio: vi.fn(),
    forceCloseApp: vi.fn(async () => {}),
    fetchHfToken: vi.fn(async () => null),
    listen: vi.fn(async (): Promise<Unlisten> => () => {}),
    log: { info: vi.fn(), warning: vi.fn(), error: vi.fn() },
    language: { readSavedLanguage: async () => 'en', getSystemLocale: async () => 'en-US', saveLanguage: async () => {} },
    ...overrides,
  }
}

const signedIn: AuthContextValue = {
  ...defaultAuthState,
  isLoading: false,
  loadingMessage: null,
  isAuthenticated: true,
  user: { id: 'u1', email: 'ada@example.com', user_metadata: { full_name: 'Ada Lovelace' } },
}

const settledLanguage = {
  currentLanguage: 'en' as const,
  setLanguage: async () => true,
  supportedLanguages,
  isInitialized: true,
}

function renderApp(auth: AuthContextValue, props: Parameters<typeof App>[0] = {}) {
  const tree = (value: AuthContextValue) => (
    <LanguageContext.Provider value={settledLanguage}>
      <AuthContext.Provider value={value}>
        <App storage={localStorage} {...props} />
      </AuthContext.Provider>
    </LanguageContext.Provider>
  )
  const view = render(tree(auth))
  const rerender = (next: AuthContextValue) => view.rerender(tree(next))
  return { ...view, rerender }
}

beforeEach(() => {
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('the view choice', () => {
  it.each([
    ['loading', { ...defaultAuthState, loadingMessage: 'Logging in...' }, 'loading-screen'],
    ['signed out', { ...defaultAuthState, isLoading: false }, 'login'],
    ['signed in', signedIn, 'page-frame'],
  ])('%s', async (_name, auth, shown) => {
    renderApp(auth as AuthContextValue, { host: fakeHost() })
    await act(async () => {})
    // The login page is a chunk of its own.
    if (shown === 'login') await vi.waitFor(() => expect(document.querySelector('.login-container')).not.toBeNull(), { timeout: 10000 })
    else expect(screen.getByTestId(shown)).toBeInTheDocument()
    if (shown !== 'page-frame') expect(screen.queryByTestId('page-frame')).toBeNull()
  })

  it('shows the loading text of the language when the sign-in state gives none', () => {
    renderApp({ ...defaultAuthState, loadingMessage: null }, { host: fakeHost() })
    expect(screen.getByText('Loading your workspace...')).toBeInTheDocument()
  })
})

describe('the manual update check', () => {
  async function checkFromAboutTab(props: Parameters<typeof App>[0]) {
    renderApp(signedIn, { host: fakeHost(), startupUpdateCheck: async () => {}, ...props })
    await act(async () => {})
    await userEvent.click(screen.getByTestId('user-card'))
    await userEvent.click(await screen.findByRole('tab', { name: 'About' }, { timeout: 10000 }))
    await userEvent.click(screen.getByRole('button', { name: 'Check for Updates' }))
    return screen.getByTestId('update-status')
  }

  it('without a release service says so and asks nothing', async () => {
    const manualUpdateCheck = vi.fn(async () => ({ available: false, reason: null, current_version: '1.5.7', channel: 'stable', release: null }))
    const status = await checkFromAboutTab({ manualUpdateCheck, updateServiceConfigured: false })
    expect(status).toHaveTextContent('Manual update check is unavailable in this mode.')
    expect(manualUpdateCheck).not.toHaveBeenCalled()
  })

  it('with a release service asks it', async () => {
    const manualUpdateCheck = vi.fn(async () => ({ available: false, reason: null, current_version: '1.5.7', channel: 'stable', release: null }))
    const status = await checkFromAboutTab({ manualUpdateCheck, updateServiceConfigured: true })
    expect(manualUpdateCheck).toHaveBeenCalledTimes(1)
    expect(status).toHaveTextContent('You are on the latest version.')
  })
})

describe('the start sequence', () => {
  it('starts GPU detection and the diarization token request only once the library has its data', async () => {
    let list!: () => void
    const host = fakeHost({
      listTranscriptions: vi.fn(() => new Promise<Awaited<ReturnType<FrameHost['listTranscriptions']>>>((resolve) => (list = () => resolve([])))),
    })
    renderApp(signedIn, { host, startupUpdateCheck: async () => {} })
    await act(async () => {})
    expect(host.listTranscriptions).toHaveBeenCalled()
    expect(host.detectGpu).not.toHaveBeenCalled()
    expect(host.fetchHfToken).not.toHaveBeenCalled()
    await act(async () => list())
    expect(host.detectGpu).toHaveBeenCalledTimes(1)
    expect(host.fetchHfToken).toHaveBeenCalledTimes(1)
  })

  it('loads the library only once the start-up update check has ended', async () => {
    let endCheck!: () => void
    const host = fakeHost()
    renderApp(signedIn, { host, startupUpdateCheck: () => new Promise<void>((resolve) => (endCheck = resolve)) })
    await act(async () => {})
    expect(host.listWorkspaces).not.toHaveBeenCalled()
    await act(async () => endCheck())
    expect(host.listWorkspaces).toHaveBeenCalledTimes(1)
    expect(await screen.findByText('Team meeting')).toBeInTheDocument()
  })

  it('still loads the library when the start-up update check fails', async () => {
    const host = fakeHost()
    renderApp(signedIn, { host, startupUpdateCheck: async () => Promise.reject(new Error('offline')) })
    expect(await screen.findByText('Team meeting')).toBeInTheDocument()
  })

  it('loads again when the user signs in, and empties the rows on sign-out', async () => {
    const host = fakeHost()
    const view = renderApp({ ...defaultAuthState, isLoading: false }, { host })
    await act(async () => {})
    expect(host.listWorkspaces).not.toHaveBeenCalled()
    view.rerender(signedIn)
    expect(await screen.findByText('Team meeting')).toBeInTheDocument()
    view.rerender({ ...defaultAuthState, isLoading: false })
    await act(async () => {})
    view.rerender(signedIn)
    await act(async () => {})
    expect(host.listWorkspaces).toHaveBeenCalledTimes(2)
  })

  describe('the signed-in page and its first listing', () => {
    const meeting = [{ id: '17', name: 'Team meeting', created: 'Jan 5, 2025', duration: '01:00', model: 'base', transcriptPath: '/t/17/transcript.txt', audioPath: null, mode: '', edited: false, tags: [], translations: [] }]

    it('keeps the loading screen until the rows are there, then shows the page with them', async () => {
      let list!: () => void
      const host = fakeHost({ listTranscriptions: vi.fn(() => new Promise<typeof meeting>((resolve) => (list = () => resolve(meeting)))) })
      renderApp(signedIn, { host, startupUpdateCheck: async () => {} })
      await act(async () => {})
      expect(host.listTranscriptions).toHaveBeenCalled()
      expect(screen.getByTestId('loading-screen')).toHaveTextContent('Loading your workspace...')
      expect(screen.queryByTestId('page-frame')).toBeNull()
      await act(async () => list())
      expect(screen.queryByTestId('loading-screen')).toBeNull()
      expect(screen.getByText('Team meeting')).toBeInTheDocument()
    })

    it('shows the page without them once the wait is over, and the rows when they come', async () => {
      vi.useFakeTimers()
      try {
        let list!: () => void
        const host = fakeHost({ listTranscriptions: vi.fn(() => new Promise<typeof meeting>((resolve) => (list = () => resolve(meeting)))) })
        renderApp(signedIn, { host, startupUpdateCheck: async () => {} })
        await act(() => vi.advanceTimersByTimeAsync(firstListingWaitMs - 1))
        expect(screen.queryByTestId('page-frame')).toBeNull()
        await act(() => vi.advanceTimersByTimeAsync(1))
        expect(screen.getByTestId('page-frame')).toBeInTheDocument()
        await act(async () => list())
        expect(screen.getByText('Team meeting')).toBeInTheDocument()
      } finally {
        vi.useRealTimers()
      }
    })

    it('shows the page at once when the listing fails, and the error after the retry', async () => {
      vi.useFakeTimers()
      try {
        const host = fakeHost({ listTranscriptions: vi.fn(async () => Promise.reject(new Error('disk'))) })
        renderApp(signedIn, { host, startupUpdateCheck: async () => {} })
        await act(() => vi.advanceTimersByTimeAsync(0))
        expect(screen.getByTestId('page-frame')).toBeInTheDocument()
        expect(screen.queryByRole('alert')).toBeNull()
        await act(() => vi.advanceTimersByTimeAsync(750))
        expect(screen.getByRole('alert')).toHaveTextContent('Failed to load workspace data: disk')
      } finally {
        vi.useRealTimers()
      }
    })

    it('waits again after a sign-out and a new sign-in', async () => {
      let list: (() => void) | null = null
      const host = fakeHost({ listTranscriptions: vi.fn(() => new Promise<typeof meeting>((resolve) => (list = () => resolve(meeting)))) })
      const view = renderApp(signedIn, { host, startupUpdateCheck: async () => {} })
      await act(async () => {})
      await act(async () => list!())
      expect(screen.getByTestId('page-frame')).toBeInTheDocument()
      view.rerender({ ...defaultAuthState, isLoading: false })
      await act(async () => {})
      view.rerender(signedIn)
      await act(async () => {})
      expect(screen.getByTestId('loading-screen')).toBeInTheDocument()
      await act(async () => list!())
      expect(screen.getByText('Team meeting')).toBeInTheDocument()
    })
  })

  it('shows the lasting load toast after two failed attempts', async () => {
    vi.useFakeTimers()
    try {
      const host = fakeHost({ listWorkspaces: vi.fn(async () => []) })
      renderApp(signedIn, { host })
      await act(() => vi.advanceTimersByTimeAsync(0))
      expect(host.listWorkspaces).toHaveBeenCalledTimes(1)
      await act(() => vi.advanceTimersByTimeAsync(750))
      expect(host.listWorkspaces).toHaveBeenCalledTimes(2)
      const toast = screen.getByRole('alert')
      expect(toast).toHaveTextContent(
        'Failed to load workspace data: Workspace list is empty; cannot determine active workspace',
      )
      await act(() => vi.advanceTimersByTimeAsync(5000))
      expect(screen.getByRole('alert')).toBe(toast)
    } finally {
      vi.useRealTimers()
    }
  })

  it.each([
    ['stored "gpu" without a GPU becomes "cpu"', 'gpu', false, 'cpu'],
    ['stored "cpu" stays with a GPU', 'cpu', true, 'cpu'],
    ['nothing stored with a GPU becomes "gpu"', null, true, 'gpu'],
  ])('compute device: %s', async (_name, stored, available, expected) => {
    if (stored) localStorage.setItem(computeDeviceKey, stored)
    const host = fakeHost({ detectGpu: vi.fn(async () => ({ gpu_available: available, gpu_name: null, cuda_version: null })) })
    renderApp(signedIn, { host })
    await screen.findByText('Team meeting')
    await act(async () => {})
    expect(localStorage.getItem(computeDeviceKey)).toBe(expected)
  })

  it('keeps the web view menu closed', () => {
    renderApp(signedIn, { host: fakeHost() })
    const event = new MouseEvent('contextmenu', { cancelable: true, bubbles: true })
    window.dispatchEvent(event)
    expect(event.defaultPrevented).toBe(true)
  })
})

describe('the frame', () => {
  it('shows a processing and a queued row, and removes the queued one with its toast', async () => {
    let queue!: JobQueue
    const host = fakeHost()
    renderApp(signedIn, { host, onQueue: (q) => (queue = q) })
    await screen.findByText('Team meeting')
    expect(screen.getByTestId('user-card')).toHaveTextContent('AL')
    const options = { audio_path: '/a.wav', model: 'base', enable_diarization: false }
    await act(async () => {
      queue.startUploadTranscription('First upload', '/a.wav', options)
      queue.startUploadTranscription('Second upload', '/b.wav', options)
    })
    const rows = screen.getAllByTestId('file-row')
    expect(rows.map((row) => row.dataset.status)).toEqual(['queued', 'processing', 'completed'])
    expect(rows[0]).toHaveTextContent('Second upload')
    expect(rows[0]).toHaveTextContent('In queue')
    expect(rows[1]).toHaveTextContent('Preparing...')
    expect(host.transcribeAudio).toHaveBeenCalledTimes(1)
    expect(host.transcribeAudio).toHaveBeenCalledWith(expect.objectContaining({ force_cpu: true }))
    await userEvent.click(within(rows[0]).getByTestId('row-menu-button'))
    await userEvent.click(within(rows[0]).getByRole('menuitem', { name: 'Remove from Queue' }))
    expect(screen.getByRole('status')).toHaveTextContent('Removed from queue')
    expect(screen.getAllByTestId('file-row')[0]).toHaveAttribute('data-status', 'failed')
  })

  it('opens a completed row in the transcript view and goes back to the same, kept list', async () => {
    renderApp(signedIn, { host: fakeHost() })
    const row = (await screen.findByText('Team meeting')).closest('tr')!
    await userEvent.click(row)
    expect(screen.getByTestId('main-area')).toHaveAttribute('data-area', 'transcript')
    expect(row.isConnected).toBe(true)
    expect(row.closest('[hidden]')).not.toBeNull()
    expect(screen.queryByRole('row', { name: /Team meeting/ })).toBeNull()
    await userEvent.click(await screen.findByRole('button', { name: 'Back' }, { timeout: 10000 }))
    expect(screen.getByTestId('main-area')).toHaveAttribute('data-area', 'dashboard')
    expect(screen.getAllByTestId('file-row')[0]).toBe(row)
    expect(row.closest('[hidden]')).toBeNull()
  })

  it('reloads the subtitle rows when a page that shows them opens', async () => {
    const host = fakeHost()
    renderApp(signedIn, { host })
    await screen.findByText('Team meeting')
    expect(host.listSubtitleProjects).not.toHaveBeenCalled()
    await userEvent.click(screen.getByRole('button', { name: 'Subtitle Generator' }))
    expect(host.listSubtitleProjects).toHaveBeenCalledWith('personal')
  })

  it('keeps the subtitle rows on screen and shows the error when a reload fails', async () => {
    const project = { id: '20250105_120000', name: 'Launch video', created: 'Jan 5, 2025', video_path: '/v/launch.mp4', subtitle_path: '/s/20250105_120000/subtitles.srt', duration: '02:00', model: 'base', language: 'en', translations: [] }
    const listSubtitleProjects = vi
      .fn<FrameHost['listSubtitleProjects']>()
      .mockResolvedValueOnce([project])
      .mockRejectedValueOnce(new Error('Failed to read workspaces configuration'))
    renderApp(signedIn, { host: fakeHost({ listSubtitleProjects }) })
    await screen.findByText('Team meeting')
    await userEvent.click(screen.getByRole('button', { name: 'Subtitle Generator' }))
    // Both pages load as chunks of their own when first shown.
    expect(await screen.findByText('Launch video', {}, { timeout: 10000 })).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'All Files' }))
    expect(await screen.findByText('Failed to load subtitle projects: Failed to read workspaces configuration')).toBeInTheDocument()
    expect(listSubtitleProjects).toHaveBeenCalledTimes(2)
    expect(await screen.findByText('Launch video', {}, { timeout: 10000 })).toBeInTheDocument()
  })
})
