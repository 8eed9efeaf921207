// The start sequence's plain parts: the workspace load with its retry, and the compute device.
import type { ShowToast } from '../kit/toastSlot'
import { recentRowCount } from '../library/rows'
import { fileItemFromListed, type FileItem, type TranscriptionInfo } from '../queue/records'
import type { FrameHost, GpuInfo, Workspace } from './host'
import { appTexts } from './texts'

export type ComputeDevice = 'gpu' | 'cpu'
export const computeDeviceKey = 'brevin_compute_device'

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>

// The stored choice; anything but "gpu" or "cpu" (an empty text too) counts as none.
function storedComputeDevice(storage: KeyValueStore | null): ComputeDevice | null {
  try {
    const stored = storage?.getItem(computeDeviceKey)
    return stored === 'gpu' || stored === 'cpu' ? stored : null
  } catch {
    return null
  }
}

export function readComputeDevice(storage: KeyValueStore | null): ComputeDevice {
  return storedComputeDevice(storage) ?? 'cpu'
}

export function storeComputeDevice(storage: KeyValueStore | null, device: ComputeDevice): void {
  try {
    storage?.setItem(computeDeviceKey, device)
  } catch (error) {
    console.error('Failed to store compute device:', error)
  }
}

/**
 * The device after GPU detection: a found GPU becomes the choice when nothing was chosen,
 * a stored "gpu" without a GPU falls back to "cpu"; any other stored choice stands.
 * Answers null when nothing changes.
 */
export function settleComputeDevice(gpu: GpuInfo, storage: KeyValueStore | null): ComputeDevice | null {
  const stored = storedComputeDevice(storage)
  if (gpu.gpu_available && stored === null) {
    storeComputeDevice(storage, 'gpu')
    return 'gpu'
  }
  if (!gpu.gpu_available && stored === 'gpu') {
    storeComputeDevice(storage, 'cpu')
    return 'cpu'
  }
  return null
}

export interface LoadOptions {
  retry?: boolean
  toast?: boolean
}

export type LoadedRows = { kind: 'empty' } | { kind: 'cached' } | { kind: 'failed' } | { kind: 'loaded'; rows: FileItem[] }

export interface WorkspaceLoaderDeps {
  host: Pick<FrameHost, 'isDesktopShell' | 'listWorkspaces' | 'getActiveWorkspace' | 'setActiveWorkspace' | 'listTranscriptions'>
  wait(ms: number): Promise<void>
  toast: ShowToast
  updateCheckEnded(): boolean
  signedIn(): boolean
  apply(workspaces: Workspace[], active: Workspace | null, rows: LoadedRows): void
  /** An attempt of the newest load failed; a retry may follow. */
  attemptFailed?(): void
  /** Resolves once the page has drawn what was applied. */
  afterFrame(): Promise<void>
}

export const retryDelayMs = 750
/** How long the signed-in page waits for its first listing before it shows without it. */
export const firstListingWaitMs = 1000
/** The rows of the first listing: what the dashboard shows. The rest follows once they are drawn. */
export const firstListingRows = recentRowCount

const message = (error: unknown) => (error instanceof Error ? error.message : String(error))

// The stored active workspace is usually the one shown, so its listing starts as soon as its
// id is known, beside the workspace list, instead of after two more round trips. The list
// then confirms it; an id it does not hold is dropped and the first workspace is listed as
// before. No id means no early listing: a listing without one spans every workspace.
// Only the newest rows are asked for: the first screen costs the same with any library.
async function loadOnce(host: WorkspaceLoaderDeps['host']) {
  const activeIdAnswer = host.getActiveWorkspace().catch(() => null)
  const early = activeIdAnswer.then((id) => {
    if (typeof id !== 'string' || id === '') return null
    const entries = host.listTranscriptions(id, firstListingRows)
    entries.catch(() => {}) // awaited below when it is used
    return { id, entries }
  })
  const listed = await host.listWorkspaces()
  if (!Array.isArray(listed) || listed.length === 0) throw new Error(appTexts.emptyWorkspaceList)
  const workspaces = listed.map(({ id, name, color, createdAt, isDefault }) => ({ id, name, color, createdAt, isDefault }))
  const activeId = await activeIdAnswer
  const started = await early
  let active = workspaces.find((workspace) => workspace.id === activeId)
  let entries: Promise<TranscriptionInfo[]>
  if (active && started?.id === active.id) entries = started.entries
  else {
    if (!active) {
      active = workspaces[0]
      await host.setActiveWorkspace(active.id).catch(() => {})
    }
    entries = host.listTranscriptions(active.id, firstListingRows)
  }
  return { workspaces, active, rows: ((await entries) ?? []).map(fileItemFromListed) }
}

// Loads may overlap (the update gate, the sign-in state and a storage move each start
// one); only the newest load applies its answer or shows its failure.
export function createWorkspaceLoader(deps: WorkspaceLoaderDeps) {
  let generation = 0

  // The whole listing, asked for once the first rows are drawn. A failure keeps those rows
  // on screen and says so.
  async function loadTheRest(workspaces: Workspace[], active: Workspace, current: () => boolean, options: LoadOptions) {
    await deps.afterFrame()
    if (!current()) return false
    try {
      const entries = (await deps.host.listTranscriptions(active.id)) ?? []
      if (!current()) return false
      deps.apply(workspaces, active, { kind: 'loaded', rows: entries.map(fileItemFromListed) })
      return true
    } catch (error) {
      console.error('Library listing failed:', error)
      if (current() && options.toast) deps.toast(appTexts.loadFailed + message(error), 'error', { autoHide: false })
      return false
    }
  }

  return async function loadWorkspaceData(options: LoadOptions = {}): Promise<boolean> {
    const mine = ++generation
    const current = () => mine === generation
    if (!deps.updateCheckEnded()) return false
    if (!deps.signedIn()) {
      deps.apply([], null, { kind: 'empty' })
      return true
    }
    if (!deps.host.isDesktopShell) {
      deps.apply([], null, { kind: 'cached' })
      return true
    }
    const attempts = options.retry ? 2 : 1
    let lastError: unknown = null
    for (let attempt = 1; attempt <= attempts; attempt++) {
      try {
        const data = await loadOnce(deps.host)
        if (!current()) return false
        deps.apply(data.workspaces, data.active, { kind: 'loaded', rows: data.rows })
        if (data.rows.length < firstListingRows) return true // that was the whole library
        return await loadTheRest(data.workspaces, data.active, current, options)
      } catch (error) {
        lastError = error
        console.error(`Workspace load attempt ${attempt} failed:`, error)
        if (!current()) return false
        deps.attemptFailed?.()
        if (attempt < attempts) {
          await deps.wait(retryDelayMs)
          if (!current()) return false
        }
      }
    }
    deps.apply([], null, { kind: 'failed' })
    if (options.toast) deps.toast(appTexts.loadFailed + message(lastError), 'error', { autoHide: false })
    return false
  }
}
