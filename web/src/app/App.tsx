// The root component: start effects, the workspace load, and the choice between the
// loading screen, the login page and the page frame. Its state lives as long as the page.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { offlineUserId, useAuth } from '../auth/AuthContext'
import { runLinkDownload, idleDownload, type DownloadState, type LinkKind } from '../frame/linkDownload'
import { PageFrame, closedDialogs, type DialogFlags } from '../frame/PageFrame'
import { followMovedItem } from '../frame/mainArea'
import { frameTexts } from '../frame/texts'
import { useFrameState } from '../frame/useFrameState'
import { useUpdateFlow } from '../frame/updateFlow'
import { createWorkspaceRequests, type WorkspaceState } from '../frame/workspaceRequests'
import { useToastSlot } from '../kit/useToastSlot'
import type { JobQueue, Timers } from '../queue/jobQueue'
import { loadRecentFiles, removeRecentFiles, subtitleRowFromProject } from '../queue/records'
import { useJobQueue } from '../queue/useJobQueue'
import { createFrameHost, type DistributionMode, type FrameHost, type GpuInfo } from './host'
import { LoadingScreen } from './LoadingScreen'
import { reportDashboardShown } from './benchProbe'
import { lazyScreen } from '../kit/lazyScreen'
import {
  createWorkspaceLoader,
  firstListingWaitMs,
  readComputeDevice,
  settleComputeDevice,
  storeComputeDevice,
  type ComputeDevice,
} from './startup'
import { errorText } from '../bridge'
import { openWithSystem } from '../bridge/opener'
import { openStoreAction } from '../updater/flow'
import {
  runManualUpdateCheck,
  runStartupUpdateCheck,
  updateServiceConfigured as hasUpdateService,
  type ManualUpdateCheck,
  type StartupUpdateCheck,
  type UpdateCheckContext,
} from './updateSlot'

// Signed-in starts never show it: it loads when needed, behind the loading screen.
const LoginPage = lazyScreen(() => import('../auth/LoginPage').then((m) => m.LoginPage), <LoadingScreen />)

const noGpu: GpuInfo = { gpu_available: false, gpu_name: null, cuda_version: null }
const realTimers: Timers = { setTimeout: (fn, ms) => setTimeout(fn, ms) }

let pageHost: FrameHost | null = null
const defaultHost = () => (pageHost ??= createFrameHost())

const defaultStorage = (): Storage | null => {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

export interface AppProps {
  host?: FrameHost
  storage?: Storage | null
  timers?: Timers
  now?: () => number
  startupUpdateCheck?: StartupUpdateCheck
  manualUpdateCheck?: ManualUpdateCheck
  /** Whether a release service is there to ask; without one the manual check says so. */
  updateServiceConfigured?: boolean
  diarizationModesNeedingToken?: readonly string[]
  /** Tests reach the queue through this; the page never passes it. */
  onQueue?: (queue: JobQueue) => void
}

export function App({
  host = defaultHost(),
  storage = defaultStorage(),
  timers = realTimers,
  now = Date.now,
  startupUpdateCheck = runStartupUpdateCheck,
  manualUpdateCheck = runManualUpdateCheck,
  updateServiceConfigured = hasUpdateService,
  diarizationModesNeedingToken,
  onQueue,
}: AppProps) {
  const auth = useAuth()
  const { t } = useTranslation('app')
  const { toast, showToast } = useToastSlot()

  const [gpu, setGpu] = useState<GpuInfo>(noGpu)
  const [computeDevice, setComputeDevice] = useState<ComputeDevice>(() => readComputeDevice(storage))
  const token = useRef<string | null>(null)
  const [updateCheckEnded, setUpdateCheckEnded] = useState(false)
  const [distributionMode, setDistributionMode] = useState<DistributionMode>('direct')
  const [workspaceState, setWorkspaceStateValue] = useState<WorkspaceState>({ workspaces: [], active: null })
  const workspaceRef = useRef(workspaceState)
  const setWorkspaceState = useCallback((state: WorkspaceState) => {
    workspaceRef.current = state
    setWorkspaceStateValue(state)
  }, [])
  // Set from sign-in until the first load of the library has its answer (or failed, or
  // took longer than firstListingWaitMs): until then the loading screen stays, so the
  // page is drawn once with its rows instead of first as an empty library.
  const [awaitingRows, setAwaitingRows] = useState(true)
  const [dialogs, setDialogs] = useState<DialogFlags>(closedDialogs)
  const [downloads, setDownloads] = useState<Record<LinkKind, DownloadState>>({ youtube: idleDownload, cloud: idleDownload })

  const frame = useFrameState(showToast)
  const update = useUpdateFlow(host)
  const { queue, files, subtitleRows } = useJobQueue({
    host,
    toast: showToast,
    log: host.log,
    timers,
    now,
    computeDevice: () => computeDevice,
    token: { get: () => token.current, set: (value) => void (token.current = value) },
    fetchHfToken: () => host.fetchHfToken(),
    storage,
    diarizationModesNeedingToken,
  })

  useEffect(() => {
    onQueue?.(queue)
  }, [onQueue, queue])

  // An open transcript follows its files when the storage folder moves.
  const { openTranscription, setOpenTranscription } = frame
  useEffect(() => {
    const followed = followMovedItem(openTranscription, files)
    if (followed) setOpenTranscription(followed)
  }, [files, openTranscription, setOpenTranscription])

  const distributionRef = useRef(distributionMode)
  distributionRef.current = distributionMode
  const updateContext = useMemo<UpdateCheckContext>(
    () => ({ setUpdate: update.setState, distributionMode: () => distributionRef.current }),
    [update.setState],
  )

  // Start effects, each on its own; none waits for another.
  useEffect(() => {
    let alive = true
    void host.getDistributionMode().then((mode) => alive && setDistributionMode(mode)).catch(() => {})
    const noContextMenu = (event: Event) => event.preventDefault()
    window.addEventListener('contextmenu', noContextMenu)
    if (host.isDesktopShell) {
      void startupUpdateCheck(updateContext)
        .catch((error) => console.error('[App] Startup update check failed:', error))
        .finally(() => alive && setUpdateCheckEnded(true))
    } else {
      setUpdateCheckEnded(true)
    }
    return () => {
      alive = false
      window.removeEventListener('contextmenu', noContextMenu)
    }
    // Once per page; the host and the check do not change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [])

  const gates = useRef({ ended: updateCheckEnded, signedIn: auth.isAuthenticated })
  gates.current = { ended: updateCheckEnded, signedIn: auth.isAuthenticated }
  const showToastRef = useRef(showToast)
  showToastRef.current = showToast

  const loadWorkspaceData = useMemo(
    () =>
      createWorkspaceLoader({
        host,
        wait: (ms) => new Promise((resolve) => timers.setTimeout(resolve, ms)),
        toast: (...args) => showToastRef.current(...args),
        updateCheckEnded: () => gates.current.ended,
        signedIn: () => gates.current.signedIn,
        attemptFailed: () => setAwaitingRows(false),
        afterFrame: () => new Promise((resolve) => requestAnimationFrame(() => timers.setTimeout(resolve, 0))),
        apply: (workspaces, active, rows) => {
          setAwaitingRows(rows.kind === 'empty')
          setWorkspaceState({ workspaces, active })
          if (rows.kind === 'empty') queue.replaceFiles([])
          else if (rows.kind === 'cached') queue.replaceFiles(loadRecentFiles(storage))
          else if (rows.kind === 'failed') queue.reloadFiles([])
          else {
            queue.reloadFiles(rows.rows)
            if (rows.rows.length === 0) removeRecentFiles(storage)
          }
          if (rows.kind !== 'empty') reportDashboardShown()
        },
      }),
    [host, timers, queue, storage, setWorkspaceState],
  )

  // GPU detection starts a child process and the diarization token is a
  // request to the account service: both wait until the first screen (the
  // library or the login page) has its data. A job started sooner asks for
  // the token itself.
  const deferredWork = useRef(false)
  const startDeferredWork = useCallback(() => {
    if (deferredWork.current) return
    deferredWork.current = true
    void host
      .fetchHfToken()
      .then((value) => {
        if (value && !token.current) token.current = value
      })
      .catch(() => {})
    if (!host.isDesktopShell) return
    void host
      .detectGpu()
      .catch(() => noGpu)
      .then((info) => {
        setGpu(info)
        const device = settleComputeDevice(info, storage)
        if (device) setComputeDevice(device)
      })
  }, [host, storage])

  // A layout effect: the requests go out before the browser paints the frame that made
  // them possible (the signed-in page), so the host lists while that frame is drawn.
  useLayoutEffect(() => {
    void loadWorkspaceData({ retry: true, toast: true }).then(() => gates.current.ended && startDeferredWork())
  }, [loadWorkspaceData, updateCheckEnded, auth.isAuthenticated, startDeferredWork])

  const waitingForRows = auth.isAuthenticated && awaitingRows
  useEffect(() => {
    if (!waitingForRows) return
    let waiting = true
    timers.setTimeout(() => waiting && setAwaitingRows(false), firstListingWaitMs)
    return () => {
      waiting = false
    }
  }, [waitingForRows, timers])

  // The subtitle rows follow the page and the workspace while either list shows them.
  const activeId = workspaceState.active?.id
  useEffect(() => {
    if (!host.isDesktopShell || !activeId) return
    if (frame.activePage !== 'Subtitle Generator' && frame.activePage !== 'All Files') return
    let current = true
    // A failed reload keeps the rows on screen and says so, instead of showing an empty list.
    host.listSubtitleProjects(activeId).then(
      (projects) => {
        if (current) queue.reloadSubtitleRows((projects ?? []).map(subtitleRowFromProject))
      },
      (error: unknown) => {
        if (current) showToastRef.current(frameTexts.subtitleListFailed(errorText(error)), 'error')
      },
    )
    return () => {
      current = false
    }
  }, [host, queue, frame.activePage, activeId])

  const requests = useMemo(
    () =>
      createWorkspaceRequests({
        host,
        toast: (...args) => showToastRef.current(...args),
        get: () => workspaceRef.current,
        set: setWorkspaceState,
        reloadFiles: queue.reloadFiles,
        reloadSubtitleRows: queue.reloadSubtitleRows,
      }),
    [host, queue, setWorkspaceState],
  )

  const changeComputeDevice = useCallback(
    (device: ComputeDevice) => {
      setComputeDevice(device)
      storeComputeDevice(storage, device)
    },
    [storage],
  )

  const startDownload = useCallback(
    (kind: LinkKind, url: string) =>
      runLinkDownload(kind, url, host, (next) =>
        setDownloads((all) => ({ ...all, [kind]: typeof next === 'function' ? next(all[kind]) : next })),
      ),
    [host],
  )

  const openStoreUpdates = useCallback(
    () => openStoreAction((address) => openWithSystem(address), (message, kind) => showToastRef.current(message, kind)),
    [],
  )

  if (auth.isLoading || waitingForRows) return <LoadingScreen message={auth.loadingMessage ?? t('shell.loadingWorkspace')} />

  if (!auth.isAuthenticated) {
    return (
      <LoginPage
        onSignIn={auth.login}
        onOAuthSignIn={auth.loginWithOAuth}
        onSignUp={async (...args) => {
          await auth.register(...args)
          return { needsEmailConfirmation: true }
        }}
        onForgotPassword={auth.resetPassword}
        onConfirmPasswordRecovery={auth.confirmPasswordRecoveryCode}
        onClearError={auth.clearError}
        isLoading={auth.isLoading}
        error={auth.error}
      />
    )
  }

  const fullName = auth.user?.user_metadata?.full_name
  return (
    <PageFrame
      frame={frame}
      queue={queue}
      files={files}
      subtitleRows={subtitleRows}
      toast={toast}
      showToast={showToast}
      workspaces={workspaceState.workspaces}
      activeWorkspace={workspaceState.active}
      requests={requests}
      dialogs={dialogs}
      setDialogs={setDialogs}
      downloads={downloads}
      startDownload={startDownload}
      resetDownload={(kind) => setDownloads((all) => ({ ...all, [kind]: idleDownload }))}
      userEmail={auth.user?.email ?? ''}
      userName={typeof fullName === 'string' ? fullName : ''}
      onLogout={() => void auth.logout()}
      onDeleteAccount={auth.deleteAccount}
      offlineUser={auth.user?.id === offlineUserId}
      gpu={gpu}
      computeDevice={computeDevice}
      onComputeDeviceChange={changeComputeDevice}
      update={update.state}
      setUpdate={update.setState}
      onConfirmClose={update.confirmClose}
      onOpenUpdatePrompt={() => update.setState((s) => (s.pendingRelease ? { ...s, promptOpen: true } : s))}
      onCheckForUpdates={
        distributionMode === 'store' || updateServiceConfigured ? () => manualUpdateCheck(updateContext) : undefined
      }
      storeManagedUpdates={distributionMode === 'store'}
      onOpenStoreUpdates={openStoreUpdates}
      onStorageLocationChanged={() => void loadWorkspaceData({ retry: true, toast: true })}
    />
  )
}
