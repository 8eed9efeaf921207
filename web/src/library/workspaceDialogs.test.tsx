import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import type { Workspace } from '../bridge/types'
import { initTranslations } from '../i18n/i18n'
import { previewInitial, renamedTo, tileBackground, workspaceColors } from './names'
import { CreateWorkspaceDialog, DeleteWorkspaceDialog, RenameWorkspaceDialog } from './WorkspaceDialogs'

beforeAll(() => initTranslations('en'))

const work: Workspace = { id: 'work', name: 'Work', color: '#EC4899', createdAt: '2025-03-07T10:00:00Z', isDefault: false }

describe('name and colour rules', () => {
  it.each([
    ['  Team B  ', 'Team A', 'Team B'],
    ['Team A', 'Team A', null],
    ['  Team A ', 'Team A', null],
    ['   ', 'Team A', null],
    ['', 'Team A', null],
    ['team a', 'Team A', 'team a'],
  ])('renaming %j from %j answers %j', (text, current, answer) => {
    expect(renamedTo(text, current)).toBe(answer)
  })

  it.each([
    ['', 'W'],
    ['work', 'W'],
    ['  Team A', ' '],
    ['ärzte', 'Ä'],
    ['😀 fun', '😀'],
  ])('the preview of %j shows %j', (text, letter) => {
    expect(previewInitial(text)).toBe(letter)
  })

  it('draws tiles with the colour at alpha 0x20 and starts from the first colour', () => {
    expect(workspaceColors).toHaveLength(10)
    expect(workspaceColors[0]).toBe('#6366F1')
    expect(tileBackground('#22C55E')).toBe('#22C55E20')
    expect(tileBackground('red')).toBe('#6366F120')
  })
})

// The frame's side: opens the dialog and closes it once a request has ended.
function CreateHarness({ onCreate }: { onCreate: (name: string, color: string) => Promise<boolean> }) {
  const [open, setOpen] = useState(true)
  return (
    <>
      <button onClick={() => setOpen(true)}>open</button>
      <CreateWorkspaceDialog
        isOpen={open}
        onClose={() => setOpen(false)}
        onCreate={async (name, color) => {
          const done = await onCreate(name, color)
          setOpen(false)
          return done
        }}
      />
    </>
  )
}

describe('create dialog', () => {
  const field = () => screen.getByRole('textbox')
  const createButton = () => screen.getByRole('button', { name: 'Create Workspace' })

  it('refuses a blank name by button and by Enter', async () => {
    const onCreate = vi.fn(async () => true)
    render(<CreateHarness onCreate={onCreate} />)
    expect(field()).toHaveFocus()
    expect(screen.getByTestId('workspace-preview-tile')).toHaveTextContent('W')
    expect(screen.getByTestId('workspace-preview-name')).toHaveTextContent('Workspace Name')
    await userEvent.type(field(), '    {Enter}')
    expect(createButton()).toBeDisabled()
    expect(onCreate).not.toHaveBeenCalled()
    expect(screen.getByRole('dialog')).toBeInTheDocument()
  })

  it('sends the trimmed name with the chosen colour, then starts afresh', async () => {
    const onCreate = vi.fn(async () => true)
    render(<CreateHarness onCreate={onCreate} />)
    await userEvent.type(field(), '  Team A')
    expect(screen.getByTestId('workspace-preview-tile').textContent).toBe(' ')
    await userEvent.type(field(), '  ')
    await userEvent.click(screen.getByRole('button', { name: '#14B8A6' }))
    expect(screen.getByRole('button', { name: '#14B8A6' })).toHaveAttribute('aria-pressed', 'true')
    await userEvent.click(createButton())
    expect(onCreate).toHaveBeenCalledWith('Team A', '#14B8A6')
    expect(screen.queryByRole('dialog')).toBeNull()
    await userEvent.click(screen.getByText('open'))
    expect(field()).toHaveValue('')
    expect(screen.getByRole('button', { name: '#6366F1' })).toHaveAttribute('aria-pressed', 'true')
  })

  it('keeps what was typed and chosen after Escape', async () => {
    const onCreate = vi.fn(async () => true)
    render(<CreateHarness onCreate={onCreate} />)
    await userEvent.type(field(), 'Clients')
    await userEvent.click(screen.getByRole('button', { name: '#EF4444' }))
    await userEvent.type(field(), '{Escape}')
    expect(screen.queryByRole('dialog')).toBeNull()
    await userEvent.click(screen.getByText('open'))
    expect(field()).toHaveValue('Clients')
    expect(screen.getByRole('button', { name: '#EF4444' })).toHaveAttribute('aria-pressed', 'true')
    expect(onCreate).not.toHaveBeenCalled()
  })

  it('reads "Creating..." and takes no second request while the creation runs; a failure keeps the input', async () => {
    let finish!: (done: boolean) => void
    const onCreate = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)))
    render(<CreateHarness onCreate={onCreate} />)
    await userEvent.type(field(), 'Clients{Enter}')
    expect(screen.getByRole('button', { name: 'Creating...' })).toBeDisabled()
    await userEvent.type(field(), '{Enter}')
    expect(onCreate).toHaveBeenCalledTimes(1)
    finish(false)
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    await userEvent.click(screen.getByText('open'))
    expect(field()).toHaveValue('Clients')
  })
})

describe('rename dialog', () => {
  function RenameHarness({ onRename }: { onRename: (name: string) => Promise<boolean> }) {
    const [workspace, setWorkspace] = useState<Workspace | null>(work)
    return (
      <>
        <button onClick={() => setWorkspace(work)}>open</button>
        <RenameWorkspaceDialog workspace={workspace} onClose={() => setWorkspace(null)} onRename={onRename} />
      </>
    )
  }

  it.each(['Work', '  Work  '])('closes without asking the host for the unchanged name %j', async (text) => {
    const onRename = vi.fn(async () => true)
    render(<RenameHarness onRename={onRename} />)
    const field = screen.getByRole('textbox')
    expect(field).toHaveValue('Work')
    await userEvent.clear(field)
    await userEvent.type(field, `${text}{Enter}`)
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(onRename).not.toHaveBeenCalled()
  })

  it('saves the trimmed new name, reading "Saving..." meanwhile, and refills at the next opening', async () => {
    let finish!: (done: boolean) => void
    const onRename = vi.fn(() => new Promise<boolean>((resolve) => (finish = resolve)))
    render(<RenameHarness onRename={onRename} />)
    const field = screen.getByRole('textbox')
    await userEvent.clear(field)
    expect(screen.getByRole('button', { name: 'Save Changes' })).toBeDisabled()
    await userEvent.type(field, ' Clients ')
    await userEvent.click(screen.getByRole('button', { name: 'Save Changes' }))
    expect(onRename).toHaveBeenCalledWith('Clients')
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeDisabled()
    finish(true)
    await vi.waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    await userEvent.click(screen.getByText('open'))
    expect(screen.getByRole('textbox')).toHaveValue('Work')
  })
})

describe('Escape', () => {
  it.each(['create', 'rename'] as const)('closes the %s dialog wherever the focus is', async (which) => {
    const onClose = vi.fn()
    if (which === 'create') render(<CreateWorkspaceDialog isOpen onClose={onClose} onCreate={async () => true} />)
    else render(<RenameWorkspaceDialog workspace={work} onClose={onClose} onRename={async () => true} />)
    // The focus on a colour swatch or a button, not the name field.
    screen.getAllByRole('button').at(-1)!.focus()
    await userEvent.keyboard('{Escape}')
    expect(onClose).toHaveBeenCalledTimes(1)
  })
})

describe('delete dialog', () => {
  it('names the workspace and stays open when the host refuses', async () => {
    const onDelete = vi.fn(async () => false)
    const onClose = vi.fn()
    render(<DeleteWorkspaceDialog workspace={work} onClose={onClose} onDelete={onDelete} />)
    expect(screen.getByText('You are about to delete "Work" workspace.')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Delete Workspace' }))
    expect(onDelete).toHaveBeenCalledTimes(1)
    await userEvent.keyboard('{Escape}')
    await userEvent.pointer({ keys: '[MouseLeft]', target: document.querySelector('[data-slot="panel-backdrop"]')! })
    expect(onClose).not.toHaveBeenCalled()
    expect(screen.getByRole('dialog', { name: 'Delete Workspace' })).toBeInTheDocument()
  })
})
