// The create, rename and delete dialogs of the workspace switcher. The frame carries out
// the host commands; these dialogs collect and check the input.
import { AlertTriangleIcon, LayersIcon, PencilIcon, XIcon } from 'lucide-react'
import { useEffect, useId, useState, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import type { Workspace } from '../bridge/types'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import { defaultWorkspaceColor, newWorkspaceName, previewInitial, workspaceColors } from './names'
import { Panel } from './Panel'

function Header({
  titleId,
  tile,
  title,
  subtitle,
  onClose,
}: {
  titleId: string
  tile: ReactNode
  title: string
  subtitle: string
  onClose(): void
}) {
  const { t } = useTranslation('app')
  return (
    <div className="flex items-start gap-3 border-b px-6 py-5">
      {tile}
      <div className="min-w-0 flex-1">
        <h2 id={titleId} className="text-lg font-semibold">
          {title}
        </h2>
        <p className="text-sm text-muted-foreground">{subtitle}</p>
      </div>
      <Button type="button" variant="ghost" size="icon-sm" onClick={onClose} aria-label={t('modals.workspace.close')}>
        <XIcon aria-hidden="true" />
      </Button>
    </div>
  )
}

const fieldClass =
  'h-10 w-full rounded-lg border bg-background px-3 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring'

export interface CreateWorkspaceDialogProps {
  isOpen: boolean
  onClose(): void
  /** Resolves true when the workspace was created. */
  onCreate(name: string, color: string): Promise<boolean>
}

// Stays mounted while closed: what was typed and chosen waits for the next opening.
export function CreateWorkspaceDialog({ isOpen, onClose, onCreate }: CreateWorkspaceDialogProps) {
  const { t } = useTranslation('app')
  const titleId = useId()
  const [name, setName] = useState('')
  const [color, setColor] = useState<string>(defaultWorkspaceColor)
  const [creating, setCreating] = useState(false)
  const trimmed = newWorkspaceName(name)
  const create = async () => {
    if (trimmed === null || creating) return
    setCreating(true)
    let created = false
    try {
      created = await onCreate(trimmed, color)
    } catch (error) {
      console.error('Failed to create workspace:', error)
    }
    setCreating(false)
    if (created) {
      setName('')
      setColor(defaultWorkspaceColor)
    }
    onClose()
  }
  return (
    <Panel open={isOpen} labelledBy={titleId} testId="create-workspace-dialog" onEscape={onClose}>
      <Header
        titleId={titleId}
        tile={
          <span className="flex size-10 items-center justify-center rounded-xl" style={{ backgroundColor: color, color: '#fff' }}>
            <LayersIcon className="size-5" aria-hidden="true" />
          </span>
        }
        title={t('modals.workspace.createTitle')}
        subtitle={t('modals.workspace.createSubtitle')}
        onClose={onClose}
      />
      <div className="flex flex-col gap-5 px-6 py-5">
        <label className="flex flex-col gap-2 text-sm font-medium">
          {t('modals.workspace.nameLabel')}
          <input
            autoFocus
            value={name}
            placeholder={t('modals.workspace.namePlaceholder')}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault()
                void create()
              }
            }}
            className={cn(fieldClass, 'font-normal')}
          />
        </label>
        <fieldset className="flex flex-col gap-2">
          <legend className="mb-2 text-sm font-medium">{t('modals.workspace.colorLabel')}</legend>
          <div className="flex flex-wrap gap-2">
            {workspaceColors.map((swatch) => (
              <button
                key={swatch}
                type="button"
                aria-label={swatch}
                aria-pressed={swatch === color}
                onClick={() => setColor(swatch)}
                className={cn(
                  'size-8 rounded-lg transition-transform',
                  swatch === color && 'scale-110 ring-2 ring-foreground/60 ring-offset-2',
                )}
                style={{ backgroundColor: swatch }}
              />
            ))}
          </div>
        </fieldset>
        <div className="flex flex-col gap-2">
          <span className="text-sm font-medium">{t('modals.workspace.previewLabel')}</span>
          <div className="flex items-center gap-3 rounded-xl border bg-muted/40 p-3">
            <span
              data-testid="workspace-preview-tile"
              className="flex size-9 items-center justify-center rounded-lg font-semibold whitespace-pre text-white"
              style={{ backgroundColor: color }}
            >
              {previewInitial(name)}
            </span>
            <span data-testid="workspace-preview-name" className="truncate text-sm font-medium">
              {name === '' ? t('modals.workspace.previewFallbackName') : name}
            </span>
          </div>
        </div>
      </div>
      <div className="flex justify-end gap-2 border-t px-6 py-4">
        <Button type="button" variant="outline" onClick={onClose}>
          {t('modals.workspace.cancel')}
        </Button>
        <Button type="button" disabled={trimmed === null || creating} onClick={() => void create()}>
          {creating ? t('modals.workspace.creating') : t('modals.workspace.createButton')}
        </Button>
      </div>
    </Panel>
  )
}

export interface RenameWorkspaceDialogProps {
  /** The workspace being renamed; the dialog is open while it is set. */
  workspace: Workspace | null
  onClose(): void
  onRename(newName: string): Promise<boolean>
}

export function RenameWorkspaceDialog({ workspace, onClose, onRename }: RenameWorkspaceDialogProps) {
  const { t } = useTranslation('app')
  const titleId = useId()
  const [name, setName] = useState(workspace?.name ?? '')
  const [saving, setSaving] = useState(false)
  const openFor = workspace?.id ?? null
  useEffect(() => {
    if (workspace) setName(workspace.name)
    // Filled afresh at each opening, not while the name is being edited.
  }, [openFor])
  const trimmed = name.trim()
  const save = async () => {
    if (!workspace || trimmed === '' || saving) return
    if (trimmed === workspace.name) {
      onClose()
      return
    }
    setSaving(true)
    try {
      await onRename(trimmed)
    } catch (error) {
      console.error('Failed to rename workspace:', error)
    }
    setSaving(false)
    onClose()
  }
  return (
    <Panel open={workspace !== null} labelledBy={titleId} testId="rename-workspace-dialog" onEscape={onClose}>
      <Header
        titleId={titleId}
        tile={
          <span className="flex size-10 items-center justify-center rounded-xl bg-primary/10 text-primary">
            <PencilIcon className="size-5" aria-hidden="true" />
          </span>
        }
        title={t('modals.workspace.renameTitle')}
        subtitle={t('modals.workspace.renameSubtitle')}
        onClose={onClose}
      />
      <div className="px-6 py-5">
        <label className="flex flex-col gap-2 text-sm font-medium">
          {t('modals.workspace.nameLabel')}
          <input
            autoFocus
            value={name}
            placeholder={t('modals.workspace.renamePlaceholder')}
            onChange={(event) => setName(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault()
                void save()
              }
            }}
            className={cn(fieldClass, 'font-normal')}
          />
        </label>
      </div>
      <div className="flex justify-end gap-2 border-t px-6 py-4">
        <Button type="button" variant="outline" onClick={onClose}>
          {t('modals.workspace.cancel')}
        </Button>
        <Button type="button" disabled={trimmed === '' || saving} onClick={() => void save()}>
          {saving ? t('modals.workspace.saving') : t('modals.workspace.saveChanges')}
        </Button>
      </div>
    </Panel>
  )
}

export interface DeleteWorkspaceDialogProps {
  workspace: Workspace | null
  onClose(): void
  /** Resolves true when the workspace was deleted; the frame closes the dialog then. */
  onDelete(): Promise<boolean>
}

// No busy state and no keys: a refused delete leaves the dialog open without a message.
export function DeleteWorkspaceDialog({ workspace, onClose, onDelete }: DeleteWorkspaceDialogProps) {
  const { t } = useTranslation('app')
  const titleId = useId()
  return (
    <Panel open={workspace !== null} labelledBy={titleId} testId="delete-workspace-dialog">
      <Header
        titleId={titleId}
        tile={
          <span className="flex size-10 items-center justify-center rounded-xl bg-destructive/10 text-destructive">
            <AlertTriangleIcon className="size-5" aria-hidden="true" />
          </span>
        }
        title={t('modals.workspace.deleteTitle')}
        subtitle={t('modals.workspace.deleteSubtitle')}
        onClose={onClose}
      />
      <div className="flex flex-col gap-3 px-6 py-5 text-sm">
        <div className="rounded-xl border border-destructive/30 bg-destructive/5 p-4">
          <p>{t('modals.workspace.deleteConfirm', { name: workspace?.name ?? '' })}</p>
          <p className="mt-2 font-medium text-destructive">{t('modals.workspace.deleteWarning')}</p>
        </div>
        <p className="text-muted-foreground">{t('modals.workspace.deleteQuestion')}</p>
      </div>
      <div className="flex justify-end gap-2 border-t px-6 py-4">
        <Button type="button" variant="outline" onClick={onClose}>
          {t('modals.workspace.cancel')}
        </Button>
        <Button type="button" variant="destructive" onClick={() => void onDelete()}>
          {t('modals.workspace.deleteButton')}
        </Button>
      </div>
    </Panel>
  )
}

