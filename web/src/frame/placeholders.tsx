// Stand-ins for the screens that later work drops into the frame. Each takes the props the
// frame passes today, so the real screen replaces it by changing one import.
import type { Ref } from 'react'
import { useImperativeHandle } from 'react'
import { useTranslation } from 'react-i18next'
import type { ComputeDevice } from '../app/startup'
import type { Workspace } from '../app/host'
import type { ShowToast } from '../kit/toastSlot'
import type { FileItem, StartOptions, SubtitleRow } from '../queue/records'
import type { DownloadState, VideoLinkAnswer } from './linkDownload'
import type { FileFilter } from './mainArea'
import type { TranscriptViewHandle } from './useFrameState'

type RowLike = Pick<FileItem, 'id' | 'name' | 'status' | 'progress' | 'progressText' | 'created'>

function statusLabel(row: RowLike, t: (key: string, values?: Record<string, unknown>) => string) {
  switch (row.status) {
    case 'completed':
      return t('dashboard.status.completed')
    case 'queued':
      return t('dashboard.status.queued')
    case 'failed':
      return t('dashboard.status.failed')
    default:
      return /transcrib/i.test(row.progressText ?? '')
        ? t('dashboard.status.transcribing', { percent: row.progress ?? 0 })
        : row.progressText || t('dashboard.status.inProgress')
  }
}

function RowList({
  rows,
  onOpen,
  onRemoveFromQueue,
  onStopAndRemove,
}: {
  rows: RowLike[]
  onOpen?(row: RowLike): void
  onRemoveFromQueue(id: string): void
  onStopAndRemove(id: string): void
}) {
  const { t } = useTranslation('app')
  return (
    <ul className="divide-y rounded-xl border bg-card">
      {rows.map((row) => (
        <li key={row.id} data-testid="job-row" data-status={row.status} className="flex items-center gap-4 px-4 py-3">
          <button type="button" className="min-w-0 flex-1 text-left" onClick={() => onOpen?.(row)}>
            <span className="block truncate text-sm font-medium">{row.name}</span>
            <span className="block text-xs text-muted-foreground">{row.created}</span>
          </button>
          {row.status === 'processing' && (
            <span className="h-1.5 w-32 overflow-hidden rounded-full bg-muted">
              <span className="block h-full bg-primary" style={{ width: `${row.progress ?? 0}%` }} />
            </span>
          )}
          <span data-testid="row-status" className="w-40 text-right text-xs font-medium">
            {statusLabel(row, t)}
          </span>
          {row.status === 'queued' && (
            <button type="button" className="text-xs text-destructive" onClick={() => onRemoveFromQueue(row.id)}>
              {t('dashboard.rowActions.removeFromQueue')}
            </button>
          )}
          {row.status === 'processing' && (
            <button type="button" className="text-xs text-destructive" onClick={() => onStopAndRemove(row.id)}>
              {t('dashboard.rowActions.stopAndRemove')}
            </button>
          )}
        </li>
      ))}
    </ul>
  )
}

function PageShell({ name, title, children }: { name: string; title: string; children?: React.ReactNode }) {
  return (
    <section data-screen={name} className="flex flex-col gap-6 p-8">
      <h1 className="text-2xl font-semibold">{title}</h1>
      {children}
    </section>
  )
}

export interface DashboardViewProps {
  files: FileItem[]
  onUploadClick(): void
  onYouTubeClick(): void
  onCloudClick(): void
  onFileClick(file: FileItem): void
  onEditFile(file: FileItem): void
  onRemoveFromQueue(id: string): void
  onStopAndRemove(id: string): void
  onDeleteFile(file: FileItem): void
  onUpdateTags(id: string, tags: string[]): void
  onUpdateName(id: string, name: string): void
  onViewAll(): void
  hasUpdateAvailable: boolean
  onOpenUpdatePrompt(): void
  onToast: ShowToast
}

export function DashboardView(props: DashboardViewProps) {
  const { t } = useTranslation('app')
  return (
    <PageShell name="DashboardView" title={t('dashboard.header.title')}>
      <RowList
        rows={props.files.slice(0, 5)}
        onOpen={(row) => props.onFileClick(row as FileItem)}
        onRemoveFromQueue={props.onRemoveFromQueue}
        onStopAndRemove={props.onStopAndRemove}
      />
    </PageShell>
  )
}

export interface AllFilesViewProps {
  files: FileItem[]
  subtitleFiles: SubtitleRow[]
  onFileClick(file: FileItem): void
  onSubtitleClick(row: SubtitleRow): void
  onEditFile(file: FileItem): void
  onRemoveFromQueue(id: string): void
  onStopAndRemove(id: string): void
  initialFilter: FileFilter | null
  onDeleteFile(file: FileItem): void
  onDeleteSubtitle(row: SubtitleRow): void
  onUpdateTags(id: string, tags: string[]): void
  onUpdateName(id: string, name: string): void
  onUpdateSubtitleName(id: string, name: string): void
  onToast: ShowToast
}

export function AllFilesView(props: AllFilesViewProps) {
  const { t } = useTranslation('app')
  const title =
    props.initialFilter === 'transcriptions'
      ? t('files.headers.allTranscriptions')
      : props.initialFilter === 'subtitles'
        ? t('files.headers.allSubtitles')
        : t('files.headers.allFiles')
  return (
    <PageShell name="AllFilesView" title={title}>
      <RowList rows={props.files} onRemoveFromQueue={props.onRemoveFromQueue} onStopAndRemove={props.onStopAndRemove} />
    </PageShell>
  )
}

export interface TranscriptViewProps {
  file: FileItem
  onBack(): void
  onToast: ShowToast
  startInEditMode: boolean
  onFileUpdated(id: string, fields: Partial<FileItem>): void
  onDirtyChange(dirty: boolean): void
  forceCpu: boolean
  ref?: Ref<TranscriptViewHandle>
}

export function TranscriptView({ file, onBack, ref }: TranscriptViewProps) {
  const { t } = useTranslation('common')
  useImperativeHandle(ref, () => ({ saveChanges: async () => true }), [])
  return (
    <PageShell name="TranscriptView" title={file.name}>
      <button type="button" onClick={onBack}>
        {t('buttons.back')}
      </button>
    </PageShell>
  )
}

// Start and import dialogs, workspace dialogs and update screens: drawn only as markers.
function Marker({ name, open }: { name: string; open: boolean }) {
  return open ? <div data-screen={name} hidden /> : null
}

export function UploadModal(props: {
  isOpen: boolean
  onClose(): void
  onUpload(name: string, audioPath: string, options: StartOptions): void
  computeDevice: ComputeDevice
}) {
  return <Marker name="UploadModal" open={props.isOpen} />
}

export interface LinkModalProps extends DownloadState {
  isOpen: boolean
  onClose(): void
  onStartDownload(link: string): Promise<unknown>
  onImport(title: string, audioPath: string, itemId: string, options: StartOptions): void
  computeDevice: ComputeDevice
}

export function YouTubeModal(props: LinkModalProps & { onStartDownload(link: string): Promise<VideoLinkAnswer> }) {
  return <Marker name="YouTubeModal" open={props.isOpen} />
}

export function CloudModal(props: LinkModalProps) {
  return <Marker name="CloudModal" open={props.isOpen} />
}

export function CreateWorkspaceDialog(props: {
  isOpen: boolean
  onClose(): void
  onCreate(name: string, color: string): Promise<boolean>
}) {
  return <Marker name="CreateWorkspaceDialog" open={props.isOpen} />
}

export function RenameWorkspaceDialog(props: {
  workspace: Workspace | null
  onClose(): void
  onRename(newName: string): Promise<boolean>
}) {
  return <Marker name="RenameWorkspaceDialog" open={props.workspace !== null} />
}

export function DeleteWorkspaceDialog(props: {
  workspace: Workspace | null
  onClose(): void
  onDelete(): Promise<boolean>
}) {
  return <Marker name="DeleteWorkspaceDialog" open={props.workspace !== null} />
}

