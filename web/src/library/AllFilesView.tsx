import { CaptionsIcon, CheckIcon, ChevronDownIcon, ClockIcon, FolderOpenIcon } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { cn } from '../kit/cn'
import type { ShowToast } from '../kit/toastSlot'
import { ModeBadge, StatusBadge, TypeBadge } from './Badges'
import { EmptyRows, listColumns, NameCell, OpenableRow, PageHeader, RowsTable, SearchField } from './PagePieces'
import type { FileItem, SubtitleRow } from './records'
import type { RowActionsApi } from './rowActions'
import { RowMenu } from './RowMenu'
import { allFilesRows, fileTypeKey, rowMenuEntries, subtitleDuration, type FileFilter, type ListRow } from './rows'
import type { PageSupport } from '../support-dialog/SupportButton'
import { useRowActions } from './useRowActions'

export interface AllFilesViewProps {
  files: FileItem[]
  subtitleFiles: SubtitleRow[]
  onFileClick(file: FileItem): void
  onSubtitleClick(row: SubtitleRow): void
  onEditFile(file: FileItem): void
  onRemoveFromQueue(id: string): void
  onStopAndRemove(id: string): void
  /** The filter the page opens with; none gives "All Files". */
  initialFilter: 'transcriptions' | 'subtitles' | null
  onDeleteFile(file: FileItem): void
  onDeleteSubtitle(row: SubtitleRow): void
  onUpdateTags?(id: string, tags: string[]): void
  onUpdateName(id: string, name: string): void
  onUpdateSubtitleName?(id: string, name: string): void
  onToast: ShowToast
  /** Sends the tickets of the page's support dialog. */
  support: PageSupport
  api?: RowActionsApi
}

const filters: FileFilter[] = ['all', 'transcriptions', 'subtitles']
const headerKey = { all: 'allFiles', transcriptions: 'allTranscriptions', subtitles: 'allSubtitles' } as const

function FilterMenu({ filter, onChange }: { filter: FileFilter; onChange(filter: FileFilter): void }) {
  const { t } = useTranslation('app')
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLDivElement>(null)
  useEffect(() => {
    if (!open) return
    const outside = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false)
    }
    document.addEventListener('pointerdown', outside)
    return () => document.removeEventListener('pointerdown', outside)
  }, [open])
  return (
    <div ref={box} className="relative">
      <button
        type="button"
        data-testid="filter-button"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-9 items-center gap-2 rounded-lg border bg-background px-3 text-sm font-medium"
      >
        {t(`files.filters.${filter}`)}
        <ChevronDownIcon className="size-4" aria-hidden="true" />
      </button>
      {open && (
        <div role="menu" className="absolute right-0 z-30 mt-1 w-48 rounded-xl border bg-popover py-1 shadow-lg">
          {filters.map((option) => (
            <button
              key={option}
              type="button"
              role="menuitemradio"
              aria-checked={option === filter}
              onClick={() => {
                setOpen(false)
                onChange(option)
              }}
              className={cn(
                'flex w-full items-center justify-between px-3 py-2 text-left text-sm hover:bg-muted',
                option === filter && 'bg-primary/5 font-medium text-primary',
              )}
            >
              {t(`files.filters.${option}`)}
              {option === filter && <CheckIcon className="size-4" aria-hidden="true" />}
            </button>
          ))}
        </div>
      )}
    </div>
  )
}

export function AllFilesView(props: AllFilesViewProps) {
  const { t } = useTranslation('app')
  const [search, setSearch] = useState('')
  const [filter, setFilter] = useState<FileFilter>(props.initialFilter ?? 'all')
  useEffect(() => setFilter(props.initialFilter ?? 'all'), [props.initialFilter])
  const actions = useRowActions(props)
  const rows = allFilesRows(props.files, props.subtitleFiles, filter, search)
  const title = t(`files.headers.${headerKey[filter]}`)

  const open = (entry: ListRow) =>
    entry.kind === 'subtitle' ? props.onSubtitleClick(entry.row) : props.onFileClick(entry.row)

  const choose = (entry: ListRow, action: string) => {
    if (entry.kind === 'subtitle') {
      if (action === 'edit') props.onSubtitleClick(entry.row)
      else if (action === 'delete') actions.askDeleteSubtitle(entry.row)
      return
    }
    const file = entry.row
    if (action === 'removeFromQueue') props.onRemoveFromQueue(file.id)
    else if (action === 'stopAndRemove') props.onStopAndRemove(file.id)
    else if (action === 'edit') props.onEditFile(file)
    else if (action === 'rename') actions.askRename(file)
    else actions.askDeleteFile(file)
  }

  return (
    <section data-screen="AllFilesView" className="flex flex-col gap-6 p-8 max-xl:p-6">
      <PageHeader
        icon={<FolderOpenIcon className="size-5" aria-hidden="true" />}
        title={title}
        subtitle={t('files.subtitle')}
        supportLabel={t('files.support')}
        support={props.support}
        supportTexts={{ sent: t('shell.supportTicketSent'), failed: t('shell.supportTicketFailed') }}
        onToast={props.onToast}
      />
      <div className="@container rounded-2xl border bg-card">
        <div className="flex items-center gap-4 border-b px-5 py-4">
          <div className="min-w-0 flex-1">
            <h2 className="text-lg font-semibold">{title}</h2>
            <p data-testid="file-count" className="text-sm text-muted-foreground">
              {t('files.fileCount', { count: rows.length })}
            </p>
          </div>
          <SearchField value={search} placeholder={t('files.searchPlaceholder')} onChange={setSearch} />
          <FilterMenu filter={filter} onChange={setFilter} />
        </div>
        {rows.length === 0 ? (
          search !== '' ? (
            <EmptyRows title={t('files.empty.noFilesFound')} hint={t('files.empty.tryDifferentSearch')} />
          ) : (
            <EmptyRows title={t('files.empty.noFilesYet')} hint={t('files.empty.uploadFirst')} />
          )
        ) : (
          <RowsTable
            columns={[
              { label: t('files.table.fileName') },
              { label: t('files.table.type'), width: listColumns.type },
              { label: t('files.table.duration'), width: listColumns.duration },
              { label: t('files.table.mode'), width: listColumns.mode },
              { label: t('files.table.status'), width: listColumns.status },
            ]}
          >
              {rows.map((entry) => {
                const subtitle = entry.kind === 'subtitle'
                return (
                  <OpenableRow
                    key={entry.key}
                    data-testid="file-row"
                    data-row-key={entry.key}
                    data-status={entry.row.status}
                    onOpen={() => open(entry)}
                  >
                    <td className="px-5 py-3">
                      <NameCell
                        icon={subtitle ? <CaptionsIcon className="size-4" aria-hidden="true" /> : undefined}
                        iconClass={subtitle ? 'bg-cyan-50 text-cyan-600' : undefined}
                        name={entry.row.name}
                        created={entry.row.created}
                        typeText={t(`files.types.${subtitle ? 'subtitle' : fileTypeKey(entry.row.name)}`)}
                      />
                    </td>
                    <td className="px-3 py-3 @max-[52rem]:hidden">
                      <TypeBadge kind={entry.kind} />
                    </td>
                    <td className="px-3 py-3">
                      <span className="inline-flex items-center gap-1.5 text-muted-foreground">
                        <ClockIcon className="size-3.5" aria-hidden="true" />
                        {entry.kind === 'subtitle' ? subtitleDuration(entry.row) : entry.row.duration}
                      </span>
                    </td>
                    <td className="px-3 py-3">
                      {entry.kind === 'subtitle' ? (
                        <ModeBadge model={entry.row.model} />
                      ) : (
                        <ModeBadge mode={entry.row.mode} model={entry.row.model} />
                      )}
                    </td>
                    <td className="px-3 py-3">
                      <StatusBadge row={entry.row} page="allFiles" />
                    </td>
                    <td className="px-2 py-3">
                      <RowMenu
                        entries={rowMenuEntries(entry.kind, entry.row.status)}
                        open={actions.openMenu === entry.key}
                        onToggle={() => actions.toggleMenu(entry.key)}
                        onClose={actions.closeMenu}
                        onChoose={(action) => choose(entry, action)}
                      />
                    </td>
                  </OpenableRow>
                )
              })}
          </RowsTable>
        )}
      </div>
      {actions.dialogs}
    </section>
  )
}
