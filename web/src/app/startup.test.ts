import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Workspace } from './host'
import { computeDeviceKey, createWorkspaceLoader, firstListingRows, settleComputeDevice, type WorkspaceLoaderDeps } from './startup'

const ws = (id: string, extra: Partial<Workspace> = {}): Workspace => ({
  id,
  name: id,
  color: '#6366F1',
  createdAt: '2025-01-01T00:00:00Z',
  isDefault: id === 'personal',
  ...extra,
})

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial))
  return {
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => void data.set(key, value),
    data,
  }
}

describe('compute device after GPU detection', () => {
  it.each([
    ['GPU found, nothing stored', true, undefined, 'gpu', 'gpu'],
    ['GPU found, "cpu" stored', true, 'cpu', null, 'cpu'],
    ['GPU found, "gpu" stored', true, 'gpu', null, 'gpu'],
    ['no GPU, "gpu" stored', false, 'gpu', 'cpu', 'cpu'],
    ['no GPU, nothing stored', false, undefined, null, undefined],
    ['GPU found, an empty text stored', true, '', 'gpu', 'gpu'],
    ['GPU found, an unknown value stored', true, 'tpu', 'gpu', 'gpu'],
  ])('%s', (_name, available, stored, changed, kept) => {
    const storage = memoryStorage(stored !== undefined ? { [computeDeviceKey]: stored } : {})
    const result = settleComputeDevice({ gpu_available: available, gpu_name: null, cuda_version: null }, storage)
    expect(result).toBe(changed)
    expect(storage.data.get(computeDeviceKey)).toBe(kept)
  })
})

function deferred<T>() {
  let resolve!: (value: T) => void
  const promise = new Promise<T>((res) => (resolve = res))
  return { promise, resolve }
}

function loader(overrides: Partial<WorkspaceLoaderDeps['host']> = {}, gates = { ended: true, signedIn: true }) {
  const applied: unknown[][] = []
  const toasts: unknown[][] = []
  const frame = deferred<void>()
  const host = {
    isDesktopShell: true,
    listWorkspaces: vi.fn(async () => [ws('personal'), ws('work')]),
    getActiveWorkspace: vi.fn(async () => 'work' as string | null),
    setActiveWorkspace: vi.fn(async () => {}),
    listTranscriptions: vi.fn(async () => [
      { id: '17', name: 'Interview', created: 'Jan 5, 2025', duration: '01:00', model: 'base', transcriptPath: '/t/17/transcript.txt', audioPath: null, mode: '', edited: false, tags: [], translations: [] },
    ]),
    ...overrides,
  }
  const load = createWorkspaceLoader({
    host,
    wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    toast: (...args) => void toasts.push(args),
    updateCheckEnded: () => gates.ended,
    signedIn: () => gates.signedIn,
    apply: (...args) => void applied.push(args),
    afterFrame: () => frame.promise,
  })
  return { load, host, applied, toasts, gates, frame }
}

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('loadWorkspaceData', () => {
  it('does nothing before the start-up update check has ended', async () => {
    const s = loader({}, { ended: false, signedIn: true })
    expect(await s.load({ retry: true, toast: true })).toBe(false)
    expect(s.host.listWorkspaces).not.toHaveBeenCalled()
    expect(s.applied).toEqual([])
  })

  it('empties the lists while nobody is signed in', async () => {
    const s = loader({}, { ended: true, signedIn: false })
    expect(await s.load()).toBe(true)
    expect(s.applied).toEqual([[[], null, { kind: 'empty' }]])
    expect(s.host.listWorkspaces).not.toHaveBeenCalled()
  })

  it('loads the active workspace and its rows', async () => {
    const s = loader()
    expect(await s.load({ retry: true })).toBe(true)
    const [workspaces, active, rows] = s.applied[0] as [Workspace[], Workspace, { rows: { id: string; status: string }[] }]
    expect(workspaces.map((w) => w.id)).toEqual(['personal', 'work'])
    expect(active.id).toBe('work')
    expect(rows.rows).toMatchObject([{ id: '17', status: 'completed', service: 'Transcription', transcriptionId: '17' }])
    expect(s.host.listTranscriptions).toHaveBeenCalledWith('work', firstListingRows)
    expect(s.host.setActiveWorkspace).not.toHaveBeenCalled()
  })

  it.each([
    ['an unknown active id', async () => 'gone'],
    ['a failed lookup', async () => Promise.reject(new Error('no file'))],
  ])('makes the first workspace active after %s and tells the host', async (_name, getActiveWorkspace) => {
    const s = loader({ getActiveWorkspace: getActiveWorkspace as () => Promise<string | null> })
    await s.load()
    expect((s.applied[0][1] as Workspace).id).toBe('personal')
    expect(s.host.setActiveWorkspace).toHaveBeenCalledWith('personal')
    expect(s.host.listTranscriptions).toHaveBeenCalledWith('personal', firstListingRows)
  })

  it("starts the stored workspace's listing before the workspace list has answered", async () => {
    const list = deferred<Workspace[]>()
    const s = loader({ listWorkspaces: vi.fn(() => list.promise) })
    const done = s.load()
    await vi.advanceTimersByTimeAsync(0)
    expect(s.host.listTranscriptions).toHaveBeenCalledWith('work', firstListingRows)
    list.resolve([ws('personal'), ws('work')])
    expect(await done).toBe(true)
    expect(s.host.listTranscriptions).toHaveBeenCalledTimes(1)
    expect((s.applied[0][1] as Workspace).id).toBe('work')
  })

  it.each([
    ['an id the list does not hold', async () => 'gone', ['gone', 'personal']],
    ['no stored id', async () => null, ['personal']],
    ['an empty id', async () => '', ['personal']],
  ])('shows the first workspace\'s rows after %s', async (_name, getActiveWorkspace, listedIds) => {
    const rowOf = (id: string) => [{ id: `${id}-1`, name: id, created: '', duration: '', model: '', transcriptPath: '', audioPath: null, mode: '', edited: false, tags: [], translations: [] }]
    const s = loader({
      getActiveWorkspace: getActiveWorkspace as () => Promise<string | null>,
      // The early listing of a missing workspace fails, as the host's does.
      listTranscriptions: vi.fn(async (id: string) => (id === 'gone' ? Promise.reject(new Error('not found')) : rowOf(id))),
    })
    expect(await s.load()).toBe(true)
    expect(vi.mocked(s.host.listTranscriptions).mock.calls.map(([id]) => id)).toEqual(listedIds)
    expect((s.applied[0][2] as { rows: { id: string }[] }).rows.map((row) => row.id)).toEqual(['personal-1'])
  })

  describe('a library larger than the first screen', () => {
    const entry = (n: number) => ({ id: String(n), name: `Item ${n}`, created: '', duration: '', model: '', transcriptPath: '', audioPath: null, mode: '', edited: false, tags: [], translations: [] })
    const library = Array.from({ length: 12 }, (_, i) => entry(100 - i))
    const listing = (whole: () => Promise<typeof library>) =>
      vi.fn(async (_id: string, newest?: number) => (newest === undefined ? whole() : library.slice(0, newest)))
    const shownIds = (s: ReturnType<typeof loader>, index: number) =>
      (s.applied[index][2] as { rows: { id: string }[] }).rows.map((row) => row.id)

    it('shows its newest rows first and the whole listing once they are drawn', async () => {
      const s = loader({ listTranscriptions: listing(async () => library) })
      const done = s.load({ retry: true, toast: true })
      await vi.advanceTimersByTimeAsync(0)
      expect(s.applied).toHaveLength(1)
      expect(shownIds(s, 0)).toEqual(['100', '99', '98', '97', '96'])
      expect(s.host.listTranscriptions).toHaveBeenCalledTimes(1)
      s.frame.resolve()
      expect(await done).toBe(true)
      expect(s.host.listTranscriptions).toHaveBeenLastCalledWith('work')
      expect(shownIds(s, 1)).toEqual(library.map((row) => row.id))
    })

    it('keeps the first rows and shows a lasting toast when the whole listing fails', async () => {
      const s = loader({ listTranscriptions: listing(async () => Promise.reject(new Error('disk'))) })
      s.frame.resolve()
      expect(await s.load({ retry: true, toast: true })).toBe(false)
      expect(s.applied).toHaveLength(1)
      expect(shownIds(s, 0)).toHaveLength(firstListingRows)
      expect(s.toasts).toEqual([['Failed to load workspace data: disk', 'error', { autoHide: false }]])
    })

    it('leaves the rest to a newer load started meanwhile', async () => {
      const s = loader({ listTranscriptions: listing(async () => library) })
      const older = s.load()
      await vi.advanceTimersByTimeAsync(0)
      const newer = s.load()
      s.frame.resolve()
      expect(await older).toBe(false)
      expect(await newer).toBe(true)
      expect(vi.mocked(s.host.listTranscriptions).mock.calls.filter((call) => call.length === 1 || call[1] === undefined)).toHaveLength(1)
    })
  })

  it('lists a library smaller than the first screen once', async () => {
    const s = loader()
    expect(await s.load()).toBe(true)
    expect(s.host.listTranscriptions).toHaveBeenCalledTimes(1)
    expect(s.applied).toHaveLength(1)
  })

  it('fails an empty workspace list twice, 750 ms apart, with a lasting toast', async () => {
    const s = loader({ listWorkspaces: vi.fn(async () => []) })
    const done = s.load({ retry: true, toast: true })
    await vi.advanceTimersByTimeAsync(749)
    expect(s.host.listWorkspaces).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(await done).toBe(false)
    expect(s.host.listWorkspaces).toHaveBeenCalledTimes(2)
    expect(s.applied).toEqual([[[], null, { kind: 'failed' }]])
    expect(s.toasts).toEqual([
      [
        'Failed to load workspace data: Workspace list is empty; cannot determine active workspace',
        'error',
        { autoHide: false },
      ],
    ])
  })

  it('tries once without the retry option and shows no toast without the toast option', async () => {
    const s = loader({ listWorkspaces: vi.fn(async () => Promise.reject(new Error('disk'))) })
    expect(await s.load()).toBe(false)
    expect(s.host.listWorkspaces).toHaveBeenCalledTimes(1)
    expect(s.toasts).toEqual([])
  })

  it('applies only the newest of two overlapping loads', async () => {
    const first = deferred<Workspace[]>()
    const second = deferred<Workspace[]>()
    const answers = [first.promise, second.promise]
    const s = loader({ listWorkspaces: vi.fn(() => answers.shift()!) })
    const older = s.load({ retry: true, toast: true })
    const newer = s.load({ retry: true, toast: true })
    second.resolve([ws('personal', { name: 'New answer' })])
    await vi.advanceTimersByTimeAsync(0)
    first.resolve([ws('personal', { name: 'Old answer' })])
    expect(await newer).toBe(true)
    expect(await older).toBe(false)
    expect(s.applied).toHaveLength(1)
    expect((s.applied[0][1] as Workspace).name).toBe('New answer')
  })

  it('lets a newer load cancel the failure toast of an older one', async () => {
    const calls = [Promise.reject(new Error('first')), Promise.resolve([ws('personal')])]
    calls[0].catch(() => {})
    const s = loader({ listWorkspaces: vi.fn(() => calls.shift() ?? Promise.resolve([ws('personal')])) })
    const older = s.load({ retry: true, toast: true })
    await vi.advanceTimersByTimeAsync(100) // the older load waits for its retry
    await s.load({ retry: true, toast: true })
    await vi.advanceTimersByTimeAsync(1000)
    expect(await older).toBe(false)
    expect(s.toasts).toEqual([])
    expect(s.applied).toHaveLength(1)
  })

  it('serves the cached rows outside the desktop shell', async () => {
    const s = loader({ isDesktopShell: false })
    expect(await s.load()).toBe(true)
    expect(s.applied).toEqual([[[], null, { kind: 'cached' }]])
  })
})
