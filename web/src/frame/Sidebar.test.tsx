import { fireEvent, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import type { Workspace } from '../app/host'
import { initTranslations } from '../i18n/i18n'
import { userInitials } from './initials'
import { Sidebar, type SidebarProps } from './Sidebar'

beforeAll(async () => {
  await initTranslations('en')
})

const personal: Workspace = { id: 'personal', name: 'Personal', color: '#6366F1', createdAt: '', isDefault: true }
const work: Workspace = { id: 'work', name: 'Client work', color: '#EC4899', createdAt: '', isDefault: false }

function renderSidebar(props: Partial<SidebarProps> = {}) {
  const handlers = {
    onTabChange: vi.fn(),
    onWorkspaceChange: vi.fn(),
    onCreateWorkspace: vi.fn(),
    onEditWorkspace: vi.fn(),
    onDeleteWorkspace: vi.fn(),
    onLogout: vi.fn(),
  }
  const settings = {
    onToast: vi.fn(),
    onDeleteAccount: vi.fn(async () => {}),
    gpuAvailable: false,
    gpuName: null,
    computeDevice: 'cpu' as const,
    onComputeDeviceChange: vi.fn(),
    availableUpdateRelease: null,
    onOpenUpdatePrompt: vi.fn(),
    onCheckForUpdates: vi.fn(async () => ({})),
    storeManagedUpdates: false,
    onOpenStoreUpdates: vi.fn(async () => {}),
    onStorageLocationChanged: vi.fn(),
  }
  render(<Sidebar {...handlers} {...settings} {...props} />)
  return handlers
}

describe('initials', () => {
  it.each([
    ['Ada Lovelace', '', 'AL'],
    ['ada', '', 'A'],
    ['Jean Paul Sartre', '', 'JP'],
    ['', 'zoe@example.com', 'Z'],
    ['  ', '', 'U'],
  ])('%j / %j gives %s', (name, email, initials) => {
    expect(userInitials(name, email)).toBe(initials)
  })
})

describe('Sidebar', () => {
  it('shows "Personal" in the default colour and only the create row while nothing is loaded', async () => {
    renderSidebar()
    const switcher = screen.getByTestId('workspace-switcher')
    expect(switcher).toHaveTextContent('Personal')
    expect(switcher.querySelector('span[style]')).toHaveStyle({ color: '#6366F1' })
    await userEvent.click(switcher)
    const menu = screen.getByRole('menu')
    expect(within(menu).getAllByRole('menuitem')).toHaveLength(1)
    expect(menu).toHaveTextContent('Your Workspaces')
    expect(menu).toHaveTextContent('Create Workspace')
  })

  it('offers no bin on the default workspace and keeps the row unpicked for pencil and bin', async () => {
    const handlers = renderSidebar({ workspaces: [personal, work], activeWorkspace: personal })
    await userEvent.click(screen.getByTestId('workspace-switcher'))
    const [first, second] = screen.getAllByRole('menuitem')
    expect(within(first).queryByTitle('Delete workspace')).toBeNull()
    await userEvent.click(within(second).getByTitle('Delete workspace'))
    expect(handlers.onDeleteWorkspace).toHaveBeenCalledWith(work)
    expect(handlers.onWorkspaceChange).not.toHaveBeenCalled()
    expect(screen.queryByRole('menu')).toBeNull()
    await userEvent.click(screen.getByTestId('workspace-switcher'))
    await userEvent.click(within(screen.getAllByRole('menuitem')[0]).getByTitle('Rename workspace'))
    expect(handlers.onEditWorkspace).toHaveBeenCalledWith(personal)
    expect(handlers.onWorkspaceChange).not.toHaveBeenCalled()
  })

  it('picks a workspace, also the active one, and closes the menu', async () => {
    const handlers = renderSidebar({ workspaces: [personal, work], activeWorkspace: personal })
    await userEvent.click(screen.getByTestId('workspace-switcher'))
    await userEvent.click(screen.getAllByRole('menuitem')[0])
    expect(handlers.onWorkspaceChange).toHaveBeenCalledWith(personal)
    expect(screen.queryByRole('menu')).toBeNull()
  })

  it('closes the menu on a press outside the switcher', async () => {
    renderSidebar({ workspaces: [personal] })
    await userEvent.click(screen.getByTestId('workspace-switcher'))
    fireEvent.pointerDown(document.body)
    expect(screen.queryByRole('menu')).toBeNull()
  })

  it('asks for a page change and marks the active entry', async () => {
    const handlers = renderSidebar({ activeTab: 'All Files' })
    expect(screen.getByRole('button', { name: 'All Files' })).toHaveAttribute('aria-current', 'page')
    await userEvent.click(screen.getByRole('button', { name: 'Subtitle Generator' }))
    expect(handlers.onTabChange).toHaveBeenCalledWith('Subtitle Generator')
  })

  it.each([
    ['Model Manager', 'Models'],
    ['Data & Privacy', 'Privacy'],
  ])('"%s" opens the settings at %s', async (label, tab) => {
    renderSidebar()
    await userEvent.click(screen.getByRole('button', { name: label }))
    expect(screen.getByRole('tab', { selected: true })).toHaveTextContent(tab)
  })

  it('shows the user card with fallbacks and opens the account tab', async () => {
    renderSidebar({ userName: '', userEmail: '' })
    const card = screen.getByTestId('user-card')
    expect(card).toHaveTextContent('U')
    expect(card).toHaveTextContent('User')
    expect(card).toHaveTextContent('Not signed in')
    await userEvent.click(card)
    expect(screen.getByRole('tab', { selected: true })).toHaveTextContent('Account')
  })
})
