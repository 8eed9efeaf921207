// What the frame does with the sidebar's workspace requests. Each step that the host
// refuses ends the request with its failure toast and leaves the window as it was.
import type { FrameHost, Workspace } from '../app/host'
import type { ShowToast } from '../kit/toastSlot'
import { fileItemFromListed, subtitleRowFromProject, type FileItem, type SubtitleRow } from '../queue/records'
import { frameTexts } from './texts'

export interface WorkspaceState {
  workspaces: Workspace[]
  active: Workspace | null
}

export interface WorkspaceRequestDeps {
  host: Pick<
    FrameHost,
    | 'isDesktopShell'
    | 'setActiveWorkspace'
    | 'listTranscriptions'
    | 'listSubtitleProjects'
    | 'createWorkspace'
    | 'renameWorkspace'
    | 'deleteWorkspace'
  >
  toast: ShowToast
  get(): WorkspaceState
  set(state: WorkspaceState): void
  reloadFiles(rows: FileItem[]): void
  reloadSubtitleRows(rows: SubtitleRow[]): void
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error))

export function createWorkspaceRequests(deps: WorkspaceRequestDeps) {
  const { host, toast } = deps

  // The lists of a workspace that has just become active; throws when the file list fails.
  async function loadLists(workspace: Workspace) {
    const entries = await host.listTranscriptions(workspace.id)
    deps.reloadFiles((entries ?? []).map(fileItemFromListed))
    // The rows shown belong to the workspace left behind, so a failure empties them; the
    // subtitle pages' own reload reports it.
    const projects = await host.listSubtitleProjects(workspace.id).catch(() => [])
    deps.reloadSubtitleRows((projects ?? []).map(subtitleRowFromProject))
  }

  async function switchWorkspace(workspace: Workspace): Promise<boolean> {
    if (!host.isDesktopShell) return false
    try {
      await host.setActiveWorkspace(workspace.id)
    } catch (error) {
      toast(frameTexts.switchFailed(message(error)), 'error')
      return false
    }
    deps.set({ ...deps.get(), active: workspace })
    try {
      await loadLists(workspace)
    } catch (error) {
      toast(frameTexts.switchFailed(message(error)), 'error')
      return false
    }
    toast(frameTexts.switchedTo(workspace.name), 'success')
    return true
  }

  async function createWorkspace(name: string, color: string): Promise<boolean> {
    if (!host.isDesktopShell) return false
    const trimmed = name.trim()
    if (!trimmed) return false
    let created: Workspace
    try {
      created = await host.createWorkspace(trimmed, color)
      if (!created) throw new Error('No workspace was created')
    } catch (error) {
      toast(frameTexts.createFailed(message(error)), 'error')
      return false
    }
    deps.set({ ...deps.get(), workspaces: [...deps.get().workspaces, created] })
    try {
      await host.setActiveWorkspace(created.id)
    } catch (error) {
      // The host still files new items into the old workspace; the window must say so too.
      toast(frameTexts.switchFailed(message(error)), 'error')
      return false
    }
    deps.set({ ...deps.get(), active: created })
    try {
      await loadLists(created)
    } catch (error) {
      toast(frameTexts.createFailed(message(error)), 'error')
      return false
    }
    toast(frameTexts.createdAndSwitched(trimmed), 'success')
    return true
  }

  async function renameWorkspace(workspace: Workspace, newName: string): Promise<boolean> {
    if (!host.isDesktopShell) return false
    const trimmed = newName.trim()
    if (!trimmed || trimmed === workspace.name) return false
    let renamed: Workspace
    try {
      renamed = await host.renameWorkspace(workspace.id, trimmed)
    } catch (error) {
      toast(frameTexts.renameFailed(message(error)), 'error')
      return false
    }
    const name = renamed?.name ?? trimmed
    const { workspaces, active } = deps.get()
    deps.set({
      workspaces: workspaces.map((w) => (w.id === workspace.id ? { ...w, name } : w)),
      active: active?.id === workspace.id ? { ...active, name } : active,
    })
    toast(frameTexts.renamedTo(name), 'success')
    return true
  }

  /** True when the delete dialog may close. */
  async function deleteWorkspace(workspace: Workspace): Promise<boolean> {
    if (!host.isDesktopShell) return false
    try {
      await host.deleteWorkspace(workspace.id)
    } catch (error) {
      toast(frameTexts.deleteFailed(message(error)), 'error')
      return false
    }
    const before = deps.get()
    const workspaces = before.workspaces.filter((w) => w.id !== workspace.id)
    const wasActive = before.active?.id === workspace.id
    deps.set({ workspaces, active: wasActive ? null : before.active })
    if (wasActive) {
      const fallback = workspaces.find((w) => w.isDefault) ?? workspaces[0] ?? null
      if (fallback) {
        try {
          await host.setActiveWorkspace(fallback.id)
          deps.set({ ...deps.get(), active: fallback })
          await loadLists(fallback)
        } catch (error) {
          toast(frameTexts.deleteFailed(message(error)), 'error')
          return false
        }
      }
    }
    toast(frameTexts.deletedWorkspace(workspace.name), 'success')
    return true
  }

  return { switchWorkspace, createWorkspace, renameWorkspace, deleteWorkspace }
}
