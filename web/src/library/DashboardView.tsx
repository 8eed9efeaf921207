import { ClockIcon, CloudIcon, LayoutDashboardIcon, PlayIcon, UploadIcon } from 'lucide-react'
import { useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import type { ShowToast } from '../kit/toastSlot'
import { ModeBadge, StatusBadge } from './Badges'
import { EmptyRows, listColumns, NameCell, OpenableRow, PageHeader, RowsTable, SearchField } from './PagePieces'
import type { FileItem } from './records'
import { RowMenu } from './RowMenu'
import { dashboardFileType, recentRows, rowMenuEntries } from './rows'
import type { PageSupport } from '../support-dialog/SupportButton'
import { useRowActions } from './useRowActions'
import type { RowActionsApi } from './rowActions'

export interface DashboardViewProps {
  files: FileItem[]
  onUploadClick(): void
  onYouTubeClick(): void
  onCloudClick(): void
  onFileClick(file: FileItem): void
  onEditFile(file: FileItem): void
  onRemoveFromQueue(id: string): void
  onStopAndRemove(id: string): void
  /** The row left the library; drop it from the list. */
  onDeleteFile(file: FileItem): void
  onUpdateTags?(id: string, tags: string[]): void
  /** The host took the new name; change the row. */
  onUpdateName(id: string, name: string): void
  onViewAll(): void
  hasUpdateAvailable?: boolean
  onOpenUpdatePrompt?(): void
  onToast: ShowToast
  /** Sends the tickets of the page's support dialog. */
  support: PageSupport
  api?: RowActionsApi
}

function ImportCard({
  icon,
  title,
  description,
  label,
  highlighted,
  onClick,
}: {
  icon: ReactNode
  title: string
  description: string
  label: string
  highlighted?: boolean
  onClick(): void
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      className={cn(
        'flex flex-col items-start gap-3 rounded-2xl border p-5 text-left transition-shadow hover:shadow-md',
        highlighted ? 'border-blue-500 bg-blue-600 text-white' : 'bg-card',
      )}
    >
      <span className={cn('flex size-10 items-center justify-center rounded-xl', highlighted ? 'bg-white/20' : 'bg-muted')}>
        {icon}
      </span>
      <span className="text-base font-semibold">{title}</span>
      <span className={cn('text-sm', highlighted ? 'text-white/80' : 'text-muted-foreground')}>{description}</span>
      <span
        className={cn(
          'mt-auto rounded-lg px-3 py-1.5 text-sm font-medium',
          highlighted ? 'bg-white text-blue-700' : 'border bg-background',
        )}
      >
        {label}
      </span>
    </button>
  )
}

export function DashboardView(props: DashboardViewProps) {
  const { t } = useTranslation('app')
  const [search, setSearch] = useState('')
  const actions = useRowActions(props)
  const rows = recentRows(props.files, search)
  return (
    <section data-screen="DashboardView" className="flex flex-col gap-6 p-8 max-xl:p-6">
      <PageHeader
        icon={<LayoutDashboardIcon className="size-5" aria-hidden="true" />}
        title={t('dashboard.header.title')}
        subtitle={t('dashboard.header.subtitle')}
        supportLabel={t('dashboard.header.support')}
        support={props.support}
        supportTexts={{ sent: t('dashboard.support.ticketSent'), failed: t('dashboard.support.ticketFailed') }}
        onToast={props.onToast}
      />
      <div className="grid grid-cols-3 gap-4">
        <ImportCard
          highlighted
          icon={<UploadIcon className="size-5" aria-hidden="true" />}
          title={t('dashboard.actions.selectTitle')}
          description={t('dashboard.actions.selectDescription')}
          label={t('dashboard.actions.startNew')}
          onClick={props.onUploadClick}
        />
        <ImportCard
          icon={<PlayIcon className="size-5 text-red-600" aria-hidden="true" />}
          title={t('dashboard.actions.youtubeTitle')}
          description={t('dashboard.actions.youtubeDescription')}
          label={t('dashboard.actions.importLink')}
          onClick={props.onYouTubeClick}
        />
        <ImportCard
          icon={<CloudIcon className="size-5 text-sky-600" aria-hidden="true" />}
          title={t('dashboard.actions.cloudTitle')}
          description={t('dashboard.actions.cloudDescription')}
          label={t('dashboard.actions.importLink')}
          onClick={props.onCloudClick}
        />
      </div>
      <div className="@container rounded-2xl border bg-card">
        <div className="flex items-center gap-4 border-b px-5 py-4">
          <div className="min-w-0 flex-1">
            <h2 className="text-lg font-semibold">{t('dashboard.recent.title')}</h2>
            <p className="text-sm text-muted-foreground">{t('dashboard.recent.subtitle')}</p>
          </div>
          <SearchField value={search} placeholder={t('dashboard.recent.searchPlaceholder')} onChange={setSearch} />
          <Button variant="outline" onClick={props.onViewAll}>
            {t('dashboard.recent.viewAll')}
          </Button>
        </div>
        {rows.length === 0 ? (
          <EmptyRows title={t('dashboard.empty.noRecent')} />
        ) : (
          <RowsTable
            columns={[
              { label: t('dashboard.table.fileName') },
              { label: t('dashboard.table.mode'), width: listColumns.mode },
              { label: t('dashboard.table.duration'), width: listColumns.duration },
              { label: t('dashboard.table.status'), width: listColumns.status },
            ]}
          >
              {rows.map((file) => (
                <OpenableRow
                  key={file.id}
                  data-testid="file-row"
                  data-row-id={file.id}
                  data-status={file.status}
                  onOpen={() => props.onFileClick(file)}
                >
                  <td className="px-5 py-3">
                    <NameCell name={file.name} created={file.created} typeText={t(`dashboard.fileType.${dashboardFileType(file.name)}`)} />
                  </td>
                  <td className="px-3 py-3">
                    <ModeBadge mode={file.mode} model={file.model} />
                  </td>
                  <td className="px-3 py-3">
                    <span className="inline-flex items-center gap-1.5 text-muted-foreground">
                      <ClockIcon className="size-3.5" aria-hidden="true" />
                      {file.duration}
                    </span>
                  </td>
                  <td className="px-3 py-3">
                    <StatusBadge row={file} page="dashboard" />
                  </td>
                  <td className="px-2 py-3">
                    <RowMenu
                      entries={rowMenuEntries('transcription', file.status)}
                      open={actions.openMenu === file.id}
                      onToggle={() => actions.toggleMenu(file.id)}
                      onClose={actions.closeMenu}
                      onChoose={(entry) => {
                        if (entry === 'removeFromQueue') props.onRemoveFromQueue(file.id)
                        else if (entry === 'stopAndRemove') props.onStopAndRemove(file.id)
                        else if (entry === 'edit') props.onEditFile(file)
                        else if (entry === 'rename') actions.askRename(file)
                        else actions.askDeleteFile(file)
                      }}
                    />
                  </td>
                </OpenableRow>
              ))}
          </RowsTable>
        )}
      </div>
      {actions.dialogs}
    </section>
  )
}
