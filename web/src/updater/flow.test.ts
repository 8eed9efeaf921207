import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import type { UpdateCheckResult, UpdatePreferences, UpdateReleaseInfo } from '../bridge/types'
import { initialUpdateFlow, type UpdateFlowState } from '../frame/updateFlow'
import { initTranslations } from '../i18n/i18n'
import {
  downloadAction,
  formatApproxDownloadSize,
  launchAction,
  mandatoryReopen,
  openStoreAction,
  remindLaterAction,
  runManualCheck,
  runStartupCheck,
  skipAction,
  type UpdaterHost,
} from './flow'

beforeAll(() => initTranslations('en'))

const release = (version: string, extra: Partial<UpdateReleaseInfo> = {}) =>
  ({ version, mandatory: false, installer_url: 'https://dl.test/q.deb', installer_sha256: 'ab', release_notes: '', ...extra }) as UpdateReleaseInfo

const offered = (r: UpdateReleaseInfo | null, reason: string | null = null): UpdateCheckResult => ({
  available: r !== null,
  reason,
  current_version: '1.5.0',
  channel: 'stable',
  release: r,
})

function fakeHost(prefs: Partial<UpdatePreferences>, answers: Array<UpdateCheckResult | Error>, cached: unknown = null) {
  const host = {
    getUpdatePreferences: vi.fn(async () => ({ auto_check_enabled: true, skip_version: null, remind_after: null, ...prefs })),
    setUpdatePreferences: vi.fn(async () => {}),
    checkForUpdates: vi.fn(async () => {
      const next = answers.shift()
      if (!next || next instanceof Error) throw next ?? new Error('no answer')
      return next
    }),
    checkCachedDownload: vi.fn(async () => cached as never),
    downloadUpdate: vi.fn(async () => ({ success: true, version: '1.6.0', staging_dir: '/tmp/x', artifact_count: 1 })),
    applyUpdateAndRestart: vi.fn(async () => {}),
  } satisfies UpdaterHost
  return host
}

function stateBox(start: Partial<UpdateFlowState> = {}) {
  let state: UpdateFlowState = { ...initialUpdateFlow, ...start }
  return {
    get: () => state,
    set: (update: (s: UpdateFlowState) => UpdateFlowState) => {
      state = update(state)
    },
  }
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

describe('start-up check', () => {
  const run = async (host: UpdaterHost, opts: { store?: boolean; serviceUrl?: string } = {}) => {
    const box = stateBox({ pendingRelease: { version: 'stale' } })
    await runStartupCheck({
      host,
      serviceUrl: opts.serviceUrl ?? 'https://acct.test',
      instanceId: () => 'inst-1',
      setUpdate: box.set,
      isStore: () => opts.store ?? false,
      log: () => {},
    })
    return box.get()
  }

  it.each([
    ['store build', { store: true }],
    ['no account service', { serviceUrl: '' }],
  ])('%s ends without asking anything', async (_name, opts) => {
    const host = fakeHost({}, [offered(release('1.6.0'))])
    const state = await run(host, opts)
    expect(host.getUpdatePreferences).not.toHaveBeenCalled()
    expect(host.checkForUpdates).not.toHaveBeenCalled()
    expect(state.pendingRelease).toBeNull()
  })

  it('disabled checks send nothing', async () => {
    const host = fakeHost({ auto_check_enabled: false }, [offered(release('1.6.0'))])
    const state = await run(host)
    expect(host.checkForUpdates).not.toHaveBeenCalled()
    expect(state.pendingRelease).toBeNull()
    expect(state.promptOpen).toBe(false)
  })

  it('an offered release opens the prompt, asked with deferrals applied', async () => {
    const host = fakeHost({}, [offered(release('1.6.0'))])
    const state = await run(host)
    expect(host.checkForUpdates).toHaveBeenCalledWith('https://acct.test/functions/v1/check-app-update', 'stable', 'inst-1')
    expect(host.checkCachedDownload).toHaveBeenCalledWith('1.6.0')
    expect(state).toMatchObject({ pendingRelease: { version: '1.6.0' }, promptOpen: true, progressOpen: false, currentVersion: '1.5.0' })
  })

  it.each([
    ['same version cached', { version: '1.6.0' }, true],
    ['older version cached', { version: '1.5.5' }, false],
  ])('%s', async (_name, cached, ready) => {
    const state = await run(fakeHost({}, [offered(release('1.6.0'))], cached))
    expect(state.progressOpen).toBe(ready)
    expect(state.promptOpen).toBe(!ready)
    if (ready) expect(state).toMatchObject({ phase: 'ready', progress: 100, message: 'Installer for 1.6.0 is ready.' })
  })

  it('a failing cached-download lookup still opens the prompt', async () => {
    const host = fakeHost({}, [offered(release('1.6.0'))])
    host.checkCachedDownload.mockRejectedValue('boom')
    expect((await run(host)).promptOpen).toBe(true)
  })

  it.each([
    ['remind later keeps the release quietly', { remind_after: '2030-01-01T00:00:00.000Z' }, '1.6.0', '1.6.0'],
    ['skipped version is dropped', { skip_version: '1.6.0' }, '1.6.0', null],
    ['newer than skipped is kept', { skip_version: '1.5.9' }, '1.6.0', '1.6.0'],
  ])('%s', async (_name, prefs, found, kept) => {
    const host = fakeHost(prefs, [offered(null, 'deferred'), offered(release(found))])
    const state = await run(host)
    expect(host.checkForUpdates).toHaveBeenLastCalledWith(expect.any(String), 'stable', 'inst-1', true)
    expect(state.pendingRelease?.version ?? null).toBe(kept)
    expect(state.promptOpen).toBe(false)
  })

  it('no deferrals and no release: one call only', async () => {
    const host = fakeHost({}, [offered(null)])
    expect((await run(host)).pendingRelease).toBeNull()
    expect(host.checkForUpdates).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['preferences fail', (h: ReturnType<typeof fakeHost>) => h.getUpdatePreferences.mockRejectedValue('no prefs')],
    ['check fails', () => {}],
  ])('failure still ends the check: %s', async (_name, breakIt) => {
    const host = fakeHost({ remind_after: 'x' }, [new Error('offline')])
    breakIt(host)
    await expect(run(host)).resolves.toMatchObject({ promptOpen: false })
  })
})

describe('manual check', () => {
  it.each([
    ['mandatory release opens the prompt', release('2.0.0', { mandatory: true }), false, '2.0.0', true],
    ['ordinary release is only kept', release('1.6.0'), false, '1.6.0', false],
    ['store build keeps nothing', release('1.6.0'), true, null, false],
  ])('%s', async (_name, r, store, kept, prompt) => {
    const host = fakeHost({}, [offered(r)])
    const box = stateBox()
    await runManualCheck({ host, serviceUrl: 'https://acct.test', instanceId: () => 'i', setUpdate: box.set, isStore: () => store })
    expect(host.checkForUpdates).toHaveBeenCalledWith(expect.anything(), 'stable', store ? null : 'i', true)
    expect(box.get().pendingRelease?.version ?? null).toBe(kept)
    expect(box.get().promptOpen).toBe(prompt)
  })
})

describe('prompt actions', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.setSystemTime(new Date('2025-03-01T14:05:09.123Z'))
  })
  afterEach(() => vi.useRealTimers())

  function actions(r: UpdateReleaseInfo | null = release('1.6.0'), store = false) {
    const host = fakeHost({}, [])
    const box = stateBox({ pendingRelease: r ? { ...r } : null, promptOpen: true })
    const toast = vi.fn()
    const openUrl = vi.fn(async (_url: string) => {})
    const openStore = vi.fn(async () => {})
    const env = { host, getState: box.get, setUpdate: box.set, toast, openUrl, now: () => Date.now(), isStore: () => store, openStore }
    return { host, box, toast, openUrl, openStore, env }
  }

  it('remind later stores now + 24 h and keeps the release', async () => {
    const t = actions()
    await remindLaterAction(t.env)
    expect(t.host.setUpdatePreferences).toHaveBeenCalledWith(null, null, '2025-03-02T14:05:09.123Z')
    expect(t.box.get()).toMatchObject({ promptOpen: false, pendingRelease: { version: '1.6.0' } })
    expect(t.toast).toHaveBeenCalledWith('Okay — I will remind you in 24 hours.', 'success')
  })

  it('skip stores the version and drops the release', async () => {
    const t = actions()
    await skipAction(t.env)
    expect(t.host.setUpdatePreferences).toHaveBeenCalledWith(null, '1.6.0', null)
    expect(t.box.get()).toMatchObject({ promptOpen: false, pendingRelease: null })
    expect(t.toast).toHaveBeenCalledWith('Version 1.6.0 skipped.', 'success')
  })

  it.each([
    ['remind', remindLaterAction, 'Failed to save reminder preference: disk full'],
    ['skip', skipAction, 'Failed to save skip preference: disk full'],
  ])('%s failure is an error toast and leaves the prompt open', async (_n, action, text) => {
    const t = actions()
    t.host.setUpdatePreferences.mockRejectedValue('disk full')
    await action(t.env)
    expect(t.toast).toHaveBeenCalledWith(text, 'error')
    expect(t.box.get().promptOpen).toBe(true)
  })

  it('install clears deferrals first, then downloads to ready', async () => {
    const t = actions()
    await downloadAction(t.env)
    expect(t.host.setUpdatePreferences).toHaveBeenCalledWith(null, null, null)
    expect(t.host.setUpdatePreferences.mock.invocationCallOrder[0]).toBeLessThan(t.host.downloadUpdate.mock.invocationCallOrder[0])
    expect(t.box.get()).toMatchObject({
      promptOpen: false,
      progressOpen: true,
      phase: 'ready',
      progress: 100,
      message: 'Installer for 1.6.0 downloaded and verified.',
    })
  })

  it('a failed download shows the error and opens the installer page', async () => {
    const t = actions()
    t.box.set((s) => ({ ...s, indicatorShown: true }))
    t.host.downloadUpdate.mockRejectedValue('checksum mismatch')
    await downloadAction(t.env)
    expect(t.box.get()).toMatchObject({
      phase: 'error',
      error: 'checksum mismatch',
      message: 'Failed to download installer.',
      indicatorShown: false,
      progressOpen: true,
    })
    expect(t.toast).toHaveBeenCalledWith('checksum mismatch', 'error')
    expect(t.openUrl).toHaveBeenCalledWith('https://dl.test/q.deb')
  })

  it('missing checksum never downloads', async () => {
    const t = actions(release('1.6.0', { installer_sha256: '' }))
    await downloadAction(t.env)
    expect(t.host.downloadUpdate).not.toHaveBeenCalled()
    expect(t.box.get().phase).toBe('error')
    expect(t.openUrl).toHaveBeenCalledWith('https://dl.test/q.deb')
  })

  it('no pending release does nothing', async () => {
    const t = actions(null)
    await downloadAction(t.env)
    expect(t.host.setUpdatePreferences).not.toHaveBeenCalled()
  })

  it('launch goes through installing; a refusal is the error phase and a toast', async () => {
    const t = actions()
    let during: UpdateFlowState | null = null
    t.host.applyUpdateAndRestart.mockImplementation(async () => {
      during = t.box.get()
      throw 'Cannot install update while transcription is running.'
    })
    await launchAction(t.env)
    expect(during).toMatchObject({ phase: 'installing', message: 'Launching installer...' })
    expect(t.box.get()).toMatchObject({
      phase: 'error',
      error: 'Cannot install update while transcription is running.',
      message: 'Failed to launch installer.',
    })
    expect(t.toast).toHaveBeenCalledWith('Cannot install update while transcription is running.', 'error')
  })

  it.each([
    ['download', downloadAction],
    ['launch', launchAction],
  ])('a store build opens the store instead: %s', async (_name, action) => {
    const t = actions(release('1.6.0'), true)
    await action(t.env)
    expect(t.openStore).toHaveBeenCalledTimes(1)
    expect(t.host.downloadUpdate).not.toHaveBeenCalled()
    expect(t.host.applyUpdateAndRestart).not.toHaveBeenCalled()
  })
})

describe('store page', () => {
  it('opens the software centre page of this app', async () => {
    const open = vi.fn(async () => {})
    const toast = vi.fn()
    await openStoreAction(open, toast)
    expect(open).toHaveBeenCalledWith('appstream:com.quorvane.transcription')
    expect(toast).not.toHaveBeenCalled()
  })

  it('a failing opener is an error toast and still resolves', async () => {
    const toast = vi.fn()
    await expect(openStoreAction(async () => Promise.reject('Not allowed to open path'), toast)).resolves.toBeUndefined()
    expect(toast).toHaveBeenCalledWith('Unable to open Microsoft Store: Not allowed to open path', 'error')
  })
})

describe('formatApproxDownloadSize', () => {
  it.each([
    [1610612736, ' (~1.5 GB)'],
    [500000, ' (~1 MB)'],
    [1000, ' (~1 MB)'],
    [0, ''],
    [undefined, ''],
    [Number.NaN, ''],
  ])('%s -> %j', (bytes, text) => expect(formatApproxDownloadSize(bytes)).toBe(text))
})

describe('mandatory release', () => {
  const mandatory = { version: '2.0.0', mandatory: true }
  it.each([
    ['idle with nothing open reopens', { pendingRelease: mandatory }, true],
    ['progress dialog open stays', { pendingRelease: mandatory, progressOpen: true }, false],
    ['download under way stays', { pendingRelease: mandatory, phase: 'downloading' as const }, false],
    ['ordinary release stays closed', { pendingRelease: { version: '1.6.0' } }, false],
  ])('%s', (_name, start, reopened) => {
    expect(mandatoryReopen({ ...initialUpdateFlow, ...start }).promptOpen).toBe(reopened)
  })
})
