import {
  Check,
  ChevronsUpDown,
  Cpu,
  FolderOpen,
  Layers,
  LayoutGrid,
  MessageSquare,
  Pencil,
  Plus,
  Settings,
  Shield,
  Trash2,
  WandSparkles,
  type LucideIcon,
} from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import type { Workspace } from '../app/host'
import { cn } from '../kit/cn'
import { userInitials } from './initials'
import type { Page } from './mainArea'
import { SettingsDialog } from '../settings/SettingsDialog'
import type { SettingsDialogProps, SettingsTab } from './slots'

const navigation: { id: Page; label: string; icon: LucideIcon }[] = [
  { id: 'Dashboard', label: 'nav.dashboard', icon: LayoutGrid },
  { id: 'All Files', label: 'nav.allFiles', icon: FolderOpen },
  { id: 'Voice Note', label: 'nav.voiceNote', icon: MessageSquare },
  { id: 'Subtitle Generator', label: 'nav.subtitleGenerator', icon: WandSparkles },
]

const defaultColor = '#6366F1'

type PassedToSettings = Omit<SettingsDialogProps, 'isOpen' | 'onClose' | 'initialTab' | 'onLogout' | 'userEmail' | 'userName'>

export interface SidebarProps extends PassedToSettings {
  activeTab?: Page
  onTabChange(page: Page): void
  workspaces?: Workspace[]
  activeWorkspace?: Workspace | null
  onWorkspaceChange(workspace: Workspace): void
  onCreateWorkspace(): void
  onEditWorkspace(workspace: Workspace): void
  onDeleteWorkspace(workspace: Workspace): void
  onLogout(): void
  userName?: string
  userEmail?: string
}

function WorkspaceTile({ color, size }: { color: string; size: 'sm' | 'lg' }) {
  return (
    <span
      aria-hidden="true"
      className={cn('flex shrink-0 items-center justify-center rounded-lg', size === 'lg' ? 'size-8' : 'size-6')}
      style={{ backgroundColor: `${color}20`, color }}
    >
      <Layers className={size === 'lg' ? 'size-4' : 'size-3.5'} />
    </span>
  )
}

export function Sidebar({
  activeTab = 'Dashboard',
  onTabChange,
  workspaces = [],
  activeWorkspace = null,
  onWorkspaceChange,
  onCreateWorkspace,
  onEditWorkspace,
  onDeleteWorkspace,
  onLogout,
  userName = '',
  userEmail = '',
  ...settings
}: SidebarProps) {
  const { t } = useTranslation('app')
  const [switcherOpen, setSwitcherOpen] = useState(false)
  const [settingsOpen, setSettingsOpen] = useState(false)
  const [settingsTab, setSettingsTab] = useState<SettingsTab | undefined>(undefined)
  const [marker, setMarker] = useState({ top: 0, height: 0, opacity: 0 })
  const sidebarRef = useRef<HTMLElement>(null)
  const switcherRef = useRef<HTMLDivElement>(null)

  // The marker follows the active entry; measured after layout, not on scrolling.
  useEffect(() => {
    let frame = 0
    const tick = setTimeout(() => {
      frame = requestAnimationFrame(() => {
        const sidebar = sidebarRef.current
        const entry = sidebar?.querySelector<HTMLElement>(`[data-nav-id="${CSS.escape(activeTab)}"]`)
        if (!sidebar || !entry) {
          setMarker((m) => ({ ...m, opacity: 0 }))
          return
        }
        const box = entry.getBoundingClientRect()
        setMarker({ top: box.top - sidebar.getBoundingClientRect().top, height: box.height, opacity: 1 })
      })
    }, 0)
    return () => {
      clearTimeout(tick)
      cancelAnimationFrame(frame)
    }
  }, [activeTab])

  useEffect(() => {
    if (!switcherOpen) return
    const close = (event: PointerEvent) => {
      if (!switcherRef.current?.contains(event.target as Node)) setSwitcherOpen(false)
    }
    document.addEventListener('pointerdown', close)
    return () => document.removeEventListener('pointerdown', close)
  }, [switcherOpen])

  const openSettings = (tab: SettingsTab) => {
    setSettingsTab(tab)
    setSettingsOpen(true)
  }
  const color = activeWorkspace?.color ?? defaultColor

  return (
    <aside
      ref={sidebarRef}
      data-testid="sidebar"
      className="relative flex h-full w-52 shrink-0 flex-col overflow-hidden border-r border-sidebar-border bg-sidebar text-sidebar-foreground xl:w-60"
    >
      <span
        data-testid="nav-marker"
        aria-hidden="true"
        className="absolute left-0 w-[5px] rounded-full bg-primary transition-all duration-300"
        style={{ top: marker.top, height: marker.height, opacity: marker.opacity }}
      />
      <div className="px-5 pt-6 pb-4">
        <img src="/logo.svg" alt={t('sidebar.logoAlt')} width={160} />
      </div>

      <div ref={switcherRef} className="relative px-3 pb-3">
        <button
          type="button"
          aria-expanded={switcherOpen}
          data-testid="workspace-switcher"
          onClick={() => setSwitcherOpen((open) => !open)}
          className="flex w-full items-center gap-3 rounded-xl border bg-[#F8FAFC] px-3 py-2 text-left"
        >
          <WorkspaceTile color={color} size="lg" />
          <span className="min-w-0 flex-1 truncate text-sm font-semibold">
            {activeWorkspace?.name ?? t('sidebar.workspace.personal')}
          </span>
          <ChevronsUpDown aria-hidden="true" className="size-4 text-muted-foreground" />
        </button>
        {switcherOpen && (
          <div
            role="menu"
            className="qv-menu absolute right-3 left-3 z-50 mt-2 rounded-xl border bg-popover p-1.5 shadow-lg"
          >
            <p className="px-2 py-1.5 text-xs font-medium text-muted-foreground">{t('sidebar.workspace.yourWorkspaces')}</p>
            {workspaces.map((workspace) => {
              const active = workspace.id === activeWorkspace?.id
              return (
                <div
                  key={workspace.id}
                  role="menuitem"
                  tabIndex={0}
                  data-active={active || undefined}
                  onClick={() => {
                    setSwitcherOpen(false)
                    onWorkspaceChange(workspace)
                  }}
                  onKeyDown={(event) => {
                    if (event.key !== 'Enter') return
                    setSwitcherOpen(false)
                    onWorkspaceChange(workspace)
                  }}
                  className={cn(
                    'group flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1.5 text-sm',
                    active ? 'bg-primary/10 text-primary' : 'hover:bg-accent/10',
                  )}
                >
                  <WorkspaceTile color={workspace.color} size="sm" />
                  <span className="min-w-0 flex-1 truncate">{workspace.name}</span>
                  <span className="hidden items-center gap-0.5 group-hover:flex group-focus-within:flex">
                    <button
                      type="button"
                      title={t('sidebar.workspace.renameTitle')}
                      aria-label={t('sidebar.workspace.renameTitle')}
                      onClick={(event) => {
                        event.stopPropagation()
                        setSwitcherOpen(false)
                        onEditWorkspace(workspace)
                      }}
                      className="rounded p-1 hover:bg-background"
                    >
                      <Pencil className="size-3.5" />
                    </button>
                    {!workspace.isDefault && (
                      <button
                        type="button"
                        title={t('sidebar.workspace.deleteTitle')}
                        aria-label={t('sidebar.workspace.deleteTitle')}
                        onClick={(event) => {
                          event.stopPropagation()
                          setSwitcherOpen(false)
                          onDeleteWorkspace(workspace)
                        }}
                        className="rounded p-1 text-destructive hover:bg-background"
                      >
                        <Trash2 className="size-3.5" />
                      </button>
                    )}
                  </span>
                  {active && <Check aria-hidden="true" className="size-4" />}
                </div>
              )
            })}
            <div role="separator" className="my-1 h-px bg-border" />
            <button
              type="button"
              role="menuitem"
              onClick={() => {
                setSwitcherOpen(false)
                onCreateWorkspace()
              }}
              className="flex w-full items-center gap-2 rounded-lg px-2 py-1.5 text-sm hover:bg-accent/10"
            >
              <span aria-hidden="true" className="flex size-6 items-center justify-center rounded-lg border border-dashed">
                <Plus className="size-3.5" />
              </span>
              {t('sidebar.workspace.createWorkspace')}
            </button>
          </div>
        )}
      </div>

      <nav className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto px-3 [scrollbar-width:none]">
        <p className="px-3 pt-2 pb-1 text-[11px] font-semibold tracking-wider text-muted-foreground uppercase">
          {t('sidebar.nav.mainMenu')}
        </p>
        {navigation.map(({ id, label, icon: Icon }) => {
          const active = id === activeTab
          return (
            <button
              key={id}
              type="button"
              data-nav-id={id}
              aria-current={active ? 'page' : undefined}
              onClick={() => onTabChange(id)}
              className={cn(
                'flex items-center gap-3 rounded-lg px-3 py-2 text-left text-sm',
                active ? 'bg-primary/10 font-semibold text-primary' : 'hover:bg-sidebar-accent',
              )}
            >
              <Icon aria-hidden="true" className="size-4 shrink-0" />
              {t(`sidebar.${label}`)}
            </button>
          )
        })}
        <p className="px-3 pt-4 pb-1 text-[11px] font-semibold tracking-wider text-muted-foreground uppercase">
          {t('sidebar.nav.quickAccess')}
        </p>
        <button
          type="button"
          onClick={() => openSettings('models')}
          className="flex items-center gap-3 rounded-lg px-3 py-2 text-left text-sm hover:bg-sidebar-accent"
        >
          <Cpu aria-hidden="true" className="size-4 shrink-0" />
          {t('sidebar.nav.modelManager')}
        </button>
        <button
          type="button"
          onClick={() => openSettings('privacy')}
          className="flex items-center gap-3 rounded-lg px-3 py-2 text-left text-sm hover:bg-sidebar-accent"
        >
          <Shield aria-hidden="true" className="size-4 shrink-0" />
          {t('sidebar.nav.dataPrivacy')}
        </button>
      </nav>

      <button
        type="button"
        data-testid="user-card"
        onClick={() => openSettings('account')}
        className="flex items-center gap-3 border-t px-4 py-4 text-left hover:bg-sidebar-accent"
      >
        <span
          aria-hidden="true"
          className="flex size-10 shrink-0 items-center justify-center rounded-full bg-gradient-to-br from-amber-400 to-orange-500 text-sm font-semibold text-white"
        >
          {userInitials(userName, userEmail)}
        </span>
        <span className="min-w-0 flex-1">
          <span className="block truncate text-sm font-semibold">{userName || t('sidebar.user.fallbackName')}</span>
          <span className="block truncate text-xs text-muted-foreground">{userEmail || t('sidebar.user.notSignedIn')}</span>
        </span>
        <Settings aria-hidden="true" className="size-4 text-muted-foreground" />
      </button>

      <SettingsDialog
        {...settings}
        isOpen={settingsOpen}
        initialTab={settingsTab}
        userEmail={userEmail}
        userName={userName}
        onClose={() => {
          setSettingsOpen(false)
          setSettingsTab(undefined)
        }}
        onLogout={() => {
          setSettingsOpen(false)
          onLogout()
        }}
      />
    </aside>
  )
}
