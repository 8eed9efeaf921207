import { describe, expect, it, vi } from 'vitest'
import type { Workspace } from '../app/host'
import { createWorkspaceRequests, type WorkspaceRequestDeps, type WorkspaceState } from './workspaceRequests'

const personal: Workspace = { id: 'personal', name: 'Personal', color: '#6366F1', createdAt: '', isDefault: true }
const work: Workspace = { id: 'work', name: 'Work', color: '#EC4899', createdAt: '', isDefault: false }

function setup(host: Partial<WorkspaceRequestDeps['host']> = {}, initial: WorkspaceState = { workspaces: [personal, work], active: work }) {
  let state = initial
  const toasts: [string, string | undefined][] = []
  const deps: WorkspaceRequestDeps = {
    host: {
      isDesktopShell: true,
      setActiveWorkspace: vi.fn(async () => {}),
      listTranscriptions: vi.fn(async () => [{ id: '5', name: 'n', created: 'c', duration: 'd', model: 'base', transcriptPath: '/t/5/transcript.txt', audioPath: null, mode: '', edited: false, tags: [], translations: [] }]),
      listSubtitleProjects: vi.fn(async () => []),
      createWorkspace: vi.fn(async (name: string, color: string) => ({ ...work, id: 'new', name, color })),
      renameWorkspace: vi.fn(async (id: string, newName: string) => ({ ...work, id, name: newName })),
      deleteWorkspace: vi.fn(async () => {}),
      ...host,
    },
    toast: (message, type) => void toasts.push([message, type]),
    get: () => state,
    set: (next) => void (state = next),
    reloadFiles: vi.fn(),
    reloadSubtitleRows: vi.fn(),
  }
  const requests = createWorkspaceRequests(deps)
  return { requests, deps, toasts, state: () => state }
}

const refuse = (text: string) => vi.fn(async () => Promise.reject(new Error(text)))

describe('workspace requests', () => {
  it('switches: host first, then both lists, then the toast; the same workspace again reloads too', async () => {
    const s = setup({}, { workspaces: [personal, work], active: personal })
    expect(await s.requests.switchWorkspace(work)).toBe(true)
    expect(s.state().active).toBe(work)
    expect(s.deps.reloadFiles).toHaveBeenCalledWith([expect.objectContaining({ id: '5', status: 'completed' })])
    expect(s.deps.reloadSubtitleRows).toHaveBeenCalledWith([])
    await s.requests.switchWorkspace(work)
    expect(s.toasts).toEqual([
      ['Switched to Work', 'success'],
      ['Switched to Work', 'success'],
    ])
  })

  it("a switch whose subtitle list fails still switches and drops the old workspace's rows", async () => {
    const s = setup({ listSubtitleProjects: refuse('No active user. Please log in first.') }, { workspaces: [personal, work], active: personal })
    expect(await s.requests.switchWorkspace(work)).toBe(true)
    expect(s.deps.reloadSubtitleRows).toHaveBeenCalledWith([])
    expect(s.toasts).toEqual([['Switched to Work', 'success']])
  })

  it('stops a refused switch with its toast and keeps the old state', async () => {
    const s = setup({ setActiveWorkspace: refuse('Workspace not found') }, { workspaces: [personal, work], active: personal })
    expect(await s.requests.switchWorkspace(work)).toBe(false)
    expect(s.state().active).toBe(personal)
    expect(s.deps.host.listTranscriptions).not.toHaveBeenCalled()
    expect(s.toasts).toEqual([['Failed to switch workspace: Workspace not found', 'error']])
  })

  it.each([
    ['create', (s: ReturnType<typeof setup>) => s.requests.createWorkspace('  Team A  ', '#22C55E'), { createWorkspace: refuse('disk full') }, 'Failed to create workspace: disk full'],
    ['rename', (s: ReturnType<typeof setup>) => s.requests.renameWorkspace(work, 'Office'), { renameWorkspace: refuse('Workspace not found') }, 'Failed to rename workspace: Workspace not found'],
    ['delete', (s: ReturnType<typeof setup>) => s.requests.deleteWorkspace(work), { deleteWorkspace: refuse('Failed to delete workspace directory: busy') }, 'Failed to delete workspace: Failed to delete workspace directory: busy'],
  ])('a refused %s shows its failure toast and changes nothing', async (_name, run, host, text) => {
    const s = setup(host)
    const before = s.state()
    expect(await run(s)).toBe(false)
    expect(s.state()).toEqual(before)
    expect(s.toasts).toEqual([[text, 'error']])
  })

  it('creates with the trimmed name, appends and switches to the new workspace', async () => {
    const s = setup()
    expect(await s.requests.createWorkspace('  Team A  ', '#22C55E')).toBe(true)
    expect(s.deps.host.createWorkspace).toHaveBeenCalledWith('Team A', '#22C55E')
    expect(s.state().workspaces.map((w) => w.id)).toEqual(['personal', 'work', 'new'])
    expect(s.state().active?.id).toBe('new')
    expect(s.deps.host.setActiveWorkspace).toHaveBeenCalledWith('new')
    expect(s.toasts).toEqual([['Created and switched to "Team A"', 'success']])
  })

  it('keeps the old active workspace when the host refuses to activate a created one', async () => {
    const s = setup({ setActiveWorkspace: refuse('Workspace not found') })
    await s.requests.createWorkspace('Team A', '#22C55E')
    expect(s.state().active).toBe(work)
    expect(s.state().workspaces).toHaveLength(3)
    expect(s.toasts).toEqual([['Failed to switch workspace: Workspace not found', 'error']])
  })

  it('renames in the list and in the active workspace with the answered name', async () => {
    const s = setup()
    expect(await s.requests.renameWorkspace(work, ' Office ')).toBe(true)
    expect(s.state().workspaces[1].name).toBe('Office')
    expect(s.state().active?.name).toBe('Office')
    expect(s.toasts).toEqual([['Renamed to "Office"', 'success']])
  })

  it.each([[''], ['   '], ['Work'], [' Work ']])('does not ask the host to rename to %j', async (name) => {
    const s = setup()
    expect(await s.requests.renameWorkspace(work, name)).toBe(false)
    expect(s.deps.host.renameWorkspace).not.toHaveBeenCalled()
  })

  it('deleting the active workspace makes the default one active and loads its lists', async () => {
    const s = setup()
    expect(await s.requests.deleteWorkspace(work)).toBe(true)
    expect(s.state()).toEqual({ workspaces: [personal], active: personal })
    expect(s.deps.host.setActiveWorkspace).toHaveBeenCalledWith('personal')
    expect(s.deps.host.listTranscriptions).toHaveBeenCalledWith('personal')
    expect(s.toasts).toEqual([['Deleted workspace "Work"', 'success']])
  })

  it('keeps the delete dialog open when the lists of the fallback fail', async () => {
    const s = setup({ listTranscriptions: refuse('unreadable') })
    expect(await s.requests.deleteWorkspace(work)).toBe(false)
    expect(s.toasts).toEqual([['Failed to delete workspace: unreadable', 'error']])
  })

  it('does nothing outside the desktop shell', async () => {
    const s = setup({ isDesktopShell: false })
    expect(await s.requests.switchWorkspace(personal)).toBe(false)
    expect(s.deps.host.setActiveWorkspace).not.toHaveBeenCalled()
  })
})
