// The signed-in view: the sidebar, one main area, and the dialogs the pages open.
import type { GpuInfo, Workspace } from '../app/host'
import type { ComputeDevice } from '../app/startup'
import { AppToast } from '../kit/AppToast'
import type { ShowToast, Toast } from '../kit/toastSlot'
import type { JobQueue } from '../queue/jobQueue'
import type { FileItem, SubtitleRow } from '../queue/records'
import type { DownloadState, LinkKind } from './linkDownload'
import { chooseMainArea } from './mainArea'
import { useUpdateActions } from '../updater/useUpdateActions'
import { pageSupport, type PageSupport } from '../support-dialog/SupportButton'
import { DashboardView } from '../library/DashboardView'
import { lazyDialog, lazyScreen } from '../kit/lazyScreen'
import { Sidebar } from './Sidebar'
import type { UpdateFlowState } from './updateFlow'
import type { FrameState } from './useFrameState'
import type { createWorkspaceRequests } from './workspaceRequests'

// The dashboard is the first screen; every other page and the dialogs load when first shown.
const SubtitleEditor = lazyScreen(() => import('../subtitles/SubtitleEditor').then((m) => m.SubtitleEditor))
const SubtitleGenerator = lazyScreen(() => import('../subtitles/SubtitleGenerator').then((m) => m.SubtitleGenerator))
const VoiceNoteView = lazyScreen(() => import('../voice-notes/VoiceNoteView').then((m) => m.VoiceNoteView))
const AISummaryDrawer = lazyDialog(() => import('../summary/AISummaryDrawer').then((m) => m.AISummaryDrawer), (p) => p.isOpen)
const AllFilesView = lazyScreen(() => import('../library/AllFilesView').then((m) => m.AllFilesView))
const TranscriptView = lazyScreen(() => import('../transcript/TranscriptView').then((m) => m.TranscriptView))
const TranslateModal = lazyDialog(() => import('../translation/TranslateModal').then((m) => m.TranslateModal), (p) => p.isOpen)
const UploadModal = lazyDialog(() => import('../transcription/UploadModal').then((m) => m.UploadModal), (p) => p.isOpen)
const YouTubeModal = lazyDialog(() => import('../links/YouTubeModal').then((m) => m.YouTubeModal), (p) => p.isOpen)
const CloudModal = lazyDialog(() => import('../links/CloudModal').then((m) => m.CloudModal), (p) => p.isOpen)
const UnsavedChangesDialog = lazyDialog(() => import('./UnsavedChangesDialog').then((m) => m.UnsavedChangesDialog), (p) => p.isOpen)
const workspaceDialogs = () => import('../library/WorkspaceDialogs')
const CreateWorkspaceDialog = lazyDialog(() => workspaceDialogs().then((m) => m.CreateWorkspaceDialog), (p) => p.isOpen)
const RenameWorkspaceDialog = lazyDialog(() => workspaceDialogs().then((m) => m.RenameWorkspaceDialog), (p) => p.workspace !== null)
const DeleteWorkspaceDialog = lazyDialog(() => workspaceDialogs().then((m) => m.DeleteWorkspaceDialog), (p) => p.workspace !== null)
const updaterScreens = () => import('../updater/screens')
const UpdatePromptModal = lazyDialog(() => updaterScreens().then((m) => m.UpdatePromptModal), (p) => p.isOpen)
const UpdateProgressModal = lazyDialog(() => updaterScreens().then((m) => m.UpdateProgressModal), (p) => p.isOpen)
const DownloadCloseConfirmModal = lazyDialog(() => updaterScreens().then((m) => m.DownloadCloseConfirmModal), (p) => p.isOpen)
const UpdateDownloadIndicator = lazyDialog(() => updaterScreens().then((m) => m.UpdateDownloadIndicator), (p) => p.visible)

export interface DialogFlags {
  upload: boolean
  youtube: boolean
  cloud: boolean
  create: boolean
  renaming: Workspace | null
  deleting: Workspace | null
}

export const closedDialogs: DialogFlags = {
  upload: false,
  youtube: false,
  cloud: false,
  create: false,
  renaming: null,
  deleting: null,
}

export interface PageFrameProps {
  frame: FrameState
  queue: JobQueue
  files: FileItem[]
  subtitleRows: SubtitleRow[]
  toast: Toast | null
  showToast: ShowToast
  workspaces: Workspace[]
  activeWorkspace: Workspace | null
  requests: ReturnType<typeof createWorkspaceRequests>
  dialogs: DialogFlags
  setDialogs(update: (flags: DialogFlags) => DialogFlags): void
  downloads: Record<LinkKind, DownloadState>
  startDownload(kind: LinkKind, url: string): Promise<unknown>
  resetDownload(kind: LinkKind): void
  userEmail: string
  userName: string
  onLogout(): void
  onDeleteAccount(): Promise<void>
  /** Signed in as the local user of a build without an account service. */
  offlineUser: boolean
  gpu: GpuInfo
  computeDevice: ComputeDevice
  onComputeDeviceChange(device: ComputeDevice): void
  update: UpdateFlowState
  setUpdate(update: (state: UpdateFlowState) => UpdateFlowState): void
  onConfirmClose(): void
  onOpenUpdatePrompt(): void
  /** Absent when this build has no release service to ask. */
  onCheckForUpdates?(): Promise<unknown>
  storeManagedUpdates: boolean
  onOpenStoreUpdates(): Promise<void>
  onStorageLocationChanged(): void
  /** How every page's "Support" button sends its tickets; the account service by default. */
  support?: PageSupport
}

export function PageFrame(props: PageFrameProps) {
  const { frame, queue, files, subtitleRows, showToast, dialogs, setDialogs, update } = props
  const support = props.support ?? pageSupport
  const updateActions = useUpdateActions(update, props.setUpdate, showToast, {
    managed: props.storeManagedUpdates,
    open: props.onOpenStoreUpdates,
  })
  const area = chooseMainArea(frame)
  // The page under an open transcription. The file lists stay mounted (hidden) beneath it:
  // building them anew on every way back kept some 40 KB per open in the web process.
  const pageArea = chooseMainArea({ ...frame, openTranscription: null })
  const keptUnder = pageArea === 'dashboard' || pageArea === 'allFiles'
  const open = (flag: 'upload' | 'youtube' | 'cloud') => () => setDialogs((d) => ({ ...d, [flag]: true }))
  const closeLink = (kind: LinkKind) => () => {
    setDialogs((d) => ({ ...d, [kind]: false }))
    props.resetDownload(kind)
  }
  const importLink = (kind: LinkKind) => (title: string, audioPath: string, itemId: string, options: Parameters<JobQueue['startImportTranscription']>[3]) => {
    queue.startImportTranscription(title, audioPath, itemId, options, kind === 'youtube' ? 'YouTube' : 'Cloud')
    closeLink(kind)()
  }
  const fileRowOps = {
    onDeleteFile: (file: FileItem) => queue.setFiles((rows) => rows.filter((row) => row.id !== file.id)),
    onUpdateTags: (id: string, tags: string[]) => queue.updateFileRow(id, { tags }),
    onUpdateName: (id: string, name: string) => queue.updateFileRow(id, { name }),
  }
  const subtitleRowOps = {
    onUpdateSubtitleName: (id: string, name: string) => queue.updateSubtitleRow(id, { name }),
  }
  const mandatory = update.pendingRelease?.mandatory === true
  const overlay = mandatory && (update.promptOpen || update.progressOpen || update.phase !== 'idle')

  const transcript =
    area === 'transcript' ? (
      <TranscriptView
        ref={frame.transcriptView}
        file={frame.openTranscription!}
        onBack={frame.backFromTranscript}
        onToast={showToast}
        startInEditMode={frame.editMode}
        onFileUpdated={queue.updateFileRow}
        onDirtyChange={frame.setTranscriptDirty}
        forceCpu={props.computeDevice === 'cpu'}
        TranslateDialog={TranslateModal}
        SummaryDrawer={AISummaryDrawer}
      />
    ) : null
  let main
  switch (pageArea) {
    case 'allFiles':
      main = (
        <AllFilesView
          files={files}
          subtitleFiles={subtitleRows}
          onFileClick={(file) => frame.openFile(file, false)}
          onSubtitleClick={frame.openSubtitle}
          onEditFile={(file) => frame.openFile(file, true)}
          onRemoveFromQueue={queue.removeFromTranscriptionQueue}
          onStopAndRemove={queue.stopAndRemoveTranscription}
          initialFilter={frame.fileFilter}
          onDeleteSubtitle={(row) => queue.setSubtitleRows((rows) => rows.filter((r) => r.id !== row.id))}
          onToast={showToast}
          support={support}
          {...fileRowOps}
          {...subtitleRowOps}
        />
      )
      break
    case 'voiceNote':
      main = (
        <VoiceNoteView activeWorkspaceId={props.activeWorkspace?.id ?? null} onToast={showToast} support={support} />
      )
      break
    case 'subtitleEditor':
      main = (
        <SubtitleEditor
          ref={frame.subtitleEditor}
          project={frame.openSubtitleProject!}
          onBack={frame.backFromSubtitleEditor}
          onToast={showToast}
          onDirtyChange={frame.setSubtitleDirty}
          guardUnsavedChanges={frame.guardUnsavedChanges}
          support={support}
          TranslateDialog={TranslateModal}
        />
      )
      break
    case 'subtitleGenerator':
      main = (
        <SubtitleGenerator
          computeDevice={props.computeDevice}
          subtitleProjects={subtitleRows}
          onGenerate={queue.startSubtitleGeneration}
          onProjectClick={frame.openSubtitle}
          onStopAndRemove={queue.stopAndRemoveSubtitleJob}
          onRemoveFromQueue={queue.removeFromSubtitleQueue}
          onDeleteProject={(row) => queue.setSubtitleRows((rows) => rows.filter((r) => r.id !== row.id))}
          onViewAll={() => frame.viewAll('subtitles')}
          onToast={showToast}
          support={support}
          {...subtitleRowOps}
        />
      )
      break
    default:
      main = (
        <DashboardView
          files={files}
          onUploadClick={open('upload')}
          onYouTubeClick={open('youtube')}
          onCloudClick={open('cloud')}
          onFileClick={(file) => frame.openFile(file, false)}
          onEditFile={(file) => frame.openFile(file, true)}
          onRemoveFromQueue={queue.removeFromTranscriptionQueue}
          onStopAndRemove={queue.stopAndRemoveTranscription}
          onViewAll={() => frame.viewAll('transcriptions')}
          hasUpdateAvailable={props.update.pendingRelease !== null}
          onOpenUpdatePrompt={props.onOpenUpdatePrompt}
          onToast={showToast}
          support={support}
          {...fileRowOps}
        />
      )
  }

  return (
    <div data-testid="page-frame" className="flex h-full w-full overflow-hidden bg-background">
      <Sidebar
        activeTab={frame.activePage}
        onTabChange={frame.changePage}
        workspaces={props.workspaces}
        activeWorkspace={props.activeWorkspace}
        onWorkspaceChange={(workspace) => void props.requests.switchWorkspace(workspace)}
        onCreateWorkspace={() => setDialogs((d) => ({ ...d, create: true }))}
        onEditWorkspace={(workspace) => setDialogs((d) => ({ ...d, renaming: workspace }))}
        onDeleteWorkspace={(workspace) => setDialogs((d) => ({ ...d, deleting: workspace }))}
        onLogout={props.onLogout}
        onDeleteAccount={props.onDeleteAccount}
        offlineUser={props.offlineUser}
        onToast={showToast}
        userEmail={props.userEmail}
        userName={props.userName}
        gpuAvailable={props.gpu.gpu_available}
        gpuName={props.gpu.gpu_name}
        computeDevice={props.computeDevice}
        onComputeDeviceChange={props.onComputeDeviceChange}
        availableUpdateRelease={update.pendingRelease}
        onOpenUpdatePrompt={props.onOpenUpdatePrompt}
        onCheckForUpdates={props.onCheckForUpdates}
        storeManagedUpdates={props.storeManagedUpdates}
        onOpenStoreUpdates={props.onOpenStoreUpdates}
        onStorageLocationChanged={props.onStorageLocationChanged}
      />
      <main data-testid="main-area" data-area={area} className="min-w-0 flex-1 overflow-y-auto">
        {transcript}
        <div className="contents" hidden={transcript !== null}>
          {transcript === null || keptUnder ? main : null}
        </div>
      </main>

      <UploadModal
        isOpen={dialogs.upload}
        onClose={() => setDialogs((d) => ({ ...d, upload: false }))}
        onUpload={(name, audioPath, options) => {
          queue.startUploadTranscription(name, audioPath, options)
          setDialogs((d) => ({ ...d, upload: false }))
        }}
        computeDevice={props.computeDevice}
      />
      <YouTubeModal
        isOpen={dialogs.youtube}
        onClose={closeLink('youtube')}
        onStartDownload={(link) => props.startDownload('youtube', link)}
        onImport={importLink('youtube')}
        computeDevice={props.computeDevice}
        {...props.downloads.youtube}
      />
      <CloudModal
        isOpen={dialogs.cloud}
        onClose={closeLink('cloud')}
        onStartDownload={(link) => props.startDownload('cloud', link)}
        onImport={importLink('cloud')}
        computeDevice={props.computeDevice}
        {...props.downloads.cloud}
      />
      <AppToast toast={props.toast} />
      {overlay && <div data-testid="update-overlay" className="fixed inset-0 z-40 bg-background/85 backdrop-blur-sm" />}
      <UnsavedChangesDialog
        isOpen={frame.guardOpen}
        saving={frame.saving}
        onSave={() => void frame.saveAndContinue()}
        onDiscard={frame.discardAndContinue}
        onClose={frame.cancelGuard}
      />
      <CreateWorkspaceDialog
        isOpen={dialogs.create}
        onClose={() => setDialogs((d) => ({ ...d, create: false }))}
        onCreate={async (name, color) => {
          const done = await props.requests.createWorkspace(name, color)
          setDialogs((d) => ({ ...d, create: false }))
          return done
        }}
      />
      <RenameWorkspaceDialog
        workspace={dialogs.renaming}
        onClose={() => setDialogs((d) => ({ ...d, renaming: null }))}
        onRename={async (newName) => {
          const done = dialogs.renaming ? await props.requests.renameWorkspace(dialogs.renaming, newName) : false
          setDialogs((d) => ({ ...d, renaming: null }))
          return done
        }}
      />
      <DeleteWorkspaceDialog
        workspace={dialogs.deleting}
        onClose={() => setDialogs((d) => ({ ...d, deleting: null }))}
        onDelete={async () => {
          const done = dialogs.deleting ? await props.requests.deleteWorkspace(dialogs.deleting) : false
          if (done) setDialogs((d) => ({ ...d, deleting: null }))
          return done
        }}
      />
      <UpdatePromptModal
        isOpen={update.promptOpen && update.pendingRelease !== null}
        release={update.pendingRelease}
        currentVersion={update.currentVersion || 'current'}
        onClose={updateActions.closePrompt}
        onDownload={updateActions.download}
        onRemindLater={updateActions.remindLater}
        onSkip={updateActions.skip}
      />
      <UpdateProgressModal
        isOpen={update.progressOpen}
        phase={update.phase}
        progress={update.progress}
        message={update.message}
        error={update.error}
        version={update.pendingRelease?.version ?? ''}
        mandatory={mandatory}
        storeManaged={props.storeManagedUpdates}
        onClose={updateActions.closeProgress}
        onLaunch={updateActions.launch}
        onRetry={updateActions.download}
        onContinueInBackground={updateActions.continueInBackground}
        onOpenStore={updateActions.openStore}
      />
      <UpdateDownloadIndicator
        visible={update.indicatorShown && update.phase === 'downloading'}
        version={update.pendingRelease?.version ?? ''}
        progress={update.progress}
        onExpand={updateActions.expand}
      />
      <DownloadCloseConfirmModal
        isOpen={update.closeConfirmOpen}
        onCancel={updateActions.keepDownloading}
        onConfirm={props.onConfirmClose}
      />
    </div>
  )
}
