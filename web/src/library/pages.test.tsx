import { cleanup, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { initTranslations } from '../i18n/i18n'
import { AllFilesView, type AllFilesViewProps } from './AllFilesView'
import { DashboardView, type DashboardViewProps } from './DashboardView'
import type { FileItem, SubtitleRow } from './records'

beforeAll(() => initTranslations('en'))

let host: FakeHost
beforeEach(() => {
  host = installFakeHost({
    delete_transcription: () => null,
    update_transcript_metadata: () => null,
    delete_subtitle_project: () => true,
  })
})
afterEach(() => host.uninstall())

const row = (id: string, name: string, extra: Partial<FileItem> = {}): FileItem => ({
  id,
  name,
  created: 'Mar 07, 2025',
  status: 'completed',
  service: 'Transcription',
  uploadedAt: 'Mar 07, 2025',
  duration: '02:10',
  model: 'unknown',
  mode: 'Standard',
  transcriptionId: id,
  ...extra,
})

const seven = [
  row('1741392000007', 'Team meeting'),
  ...Array.from({ length: 6 }, (_, i) => row(`174139200000${i}`, `Lecture ${i}`)),
]

function dashboard(overrides: Partial<DashboardViewProps> = {}) {
  const props: DashboardViewProps = {
    files: seven,
    onUploadClick: vi.fn(),
    onYouTubeClick: vi.fn(),
    onCloudClick: vi.fn(),
    onFileClick: vi.fn(),
    onEditFile: vi.fn(),
    onRemoveFromQueue: vi.fn(),
    onStopAndRemove: vi.fn(),
    onDeleteFile: vi.fn(),
    onUpdateName: vi.fn(),
    onViewAll: vi.fn(),
    onToast: vi.fn(),
    support: { sendSupportTicket: vi.fn(async () => {}) },
    ...overrides,
  }
  render(<DashboardView {...props} />)
  return props
}

function allFiles(overrides: Partial<AllFilesViewProps> = {}) {
  const props: AllFilesViewProps = {
    files: seven,
    subtitleFiles: [],
    onFileClick: vi.fn(),
    onSubtitleClick: vi.fn(),
    onEditFile: vi.fn(),
    onRemoveFromQueue: vi.fn(),
    onStopAndRemove: vi.fn(),
    initialFilter: null,
    onDeleteFile: vi.fn(),
    onDeleteSubtitle: vi.fn(),
    onUpdateName: vi.fn(),
    onToast: vi.fn(),
    support: { sendSupportTicket: vi.fn(async () => {}) },
    ...overrides,
  }
  const view = render(<AllFilesView {...props} />)
  return { props, view }
}

const names = () => screen.queryAllByTestId('row-name').map((el) => el.textContent)
const menuOf = (name: string) =>
  within(screen.getByText(name).closest('tr')!).getByTestId('row-menu-button')

describe('rows on the two pages', () => {
  it('shows five recent rows on the dashboard and all seven with their count on All Files', () => {
    dashboard()
    expect(names()).toHaveLength(5)
    expect(names()[0]).toBe('Team meeting')
  })

  it('counts every shown row on All Files', () => {
    allFiles()
    expect(names()).toHaveLength(7)
    expect(screen.getByTestId('file-count')).toHaveTextContent('7 files')
  })

  it.each([
    ['dashboard', () => dashboard()],
    ['All Files', () => allFiles()],
  ])('finds "Team meeting" when searching MEET on the %s', async (_, show) => {
    show()
    await userEvent.type(screen.getByRole('searchbox'), 'MEET')
    expect(names()).toEqual(['Team meeting'])
  })

  it.each([
    ['a search without match on the dashboard', () => dashboard(), 'zzz', ['No recent transcriptions found']],
    ['a search without match on All Files', () => allFiles(), 'zzz', ['No files found', 'Try a different search term']],
    ['no rows at all on All Files', () => allFiles({ files: [] }), '', ['No files yet', 'Upload your first audio file to get started']],
    ['no rows at all on the dashboard', () => dashboard({ files: [] }), '', ['No recent transcriptions found']],
  ])('shows the empty state for %s', async (_, show, search, texts) => {
    show()
    if (search) await userEvent.type(screen.getByRole('searchbox'), search)
    for (const text of texts) expect(within(screen.getByTestId('empty-rows')).getByText(text)).toBeInTheDocument()
  })

  it('names the file type per page: report.WMV is an audio file on the dashboard and a video on All Files', () => {
    const files = [row('1', 'report.WMV')]
    dashboard({ files })
    expect(screen.getByTestId('row-type')).toHaveTextContent('Audio File')
    cleanup()
    allFiles({ files })
    expect(screen.getByTestId('row-type')).toHaveTextContent('Video')
  })

  it('shows job progress on the dashboard in any letter case', () => {
    dashboard({
      files: [
        row('1', 'running', { status: 'processing', progress: 40, progressText: 'transcribing…', transcriptionId: undefined }),
        row('2', 'waiting', { status: 'queued', progressText: 'In queue' }),
      ],
    })
    expect(screen.getAllByTestId('status-badge').map((el) => el.textContent)).toEqual(['Transcribing 40%', 'In queue'])
  })
})

describe('row menus', () => {
  it('keeps one menu open at a time and closes it on a press outside', async () => {
    dashboard()
    await userEvent.click(menuOf('Team meeting'))
    expect(screen.getAllByRole('menu')).toHaveLength(1)
    await userEvent.click(menuOf('Lecture 0'))
    expect(screen.getAllByRole('menu')).toHaveLength(1)
    expect(within(screen.getByRole('menu')).getAllByRole('menuitem').map((el) => el.textContent)).toEqual([
      'Edit',
      'Rename',
      'Delete',
    ])
    await userEvent.click(menuOf('Lecture 0'))
    expect(screen.queryByRole('menu')).toBeNull()
    await userEvent.click(menuOf('Lecture 0'))
    await userEvent.click(screen.getByText('Recent Transcriptions'))
    expect(screen.queryByRole('menu')).toBeNull()
  })

  it('hands queue actions and edit to the frame without opening the row', async () => {
    const props = dashboard({
      files: [
        row('10', 'waiting', { status: 'queued' }),
        row('11', 'running', { status: 'processing' }),
        row('12', 'done'),
      ],
    })
    await userEvent.click(menuOf('waiting'))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Remove from Queue' }))
    await userEvent.click(menuOf('running'))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Stop & Remove' }))
    await userEvent.click(menuOf('done'))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Edit' }))
    expect(props.onRemoveFromQueue).toHaveBeenCalledWith('10')
    expect(props.onStopAndRemove).toHaveBeenCalledWith('11')
    expect(props.onEditFile).toHaveBeenCalledWith(expect.objectContaining({ id: '12' }))
    expect(props.onFileClick).not.toHaveBeenCalled()
    expect(screen.queryByRole('menu')).toBeNull()
  })
})

async function chooseDelete(name: string) {
  await userEvent.click(menuOf(name))
  await userEvent.click(screen.getByRole('menuitem', { name: 'Delete' }))
}

describe('deleting a transcription', () => {
  it('asks first, deletes by item id, drops the row and says so', async () => {
    const props = dashboard()
    await chooseDelete('Team meeting')
    const dialog = screen.getByRole('dialog', { name: 'Do you want to delete this transcription?' })
    await userEvent.click(within(dialog).getByRole('button', { name: 'Delete' }))
    await vi.waitFor(() => expect(props.onDeleteFile).toHaveBeenCalledWith(expect.objectContaining({ id: '1741392000007' })))
    expect(host.callsOf('delete_transcription').map((c) => c.args)).toEqual([{ transcriptionId: '1741392000007' }])
    expect(props.onToast).toHaveBeenCalledWith('"Team meeting" deleted successfully')
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('keeps the row and shows the host error when the deletion fails', async () => {
    host.fail('delete_transcription', 'Transcription 1741392000007 not found')
    const props = dashboard()
    await chooseDelete('Team meeting')
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }))
    await vi.waitFor(() =>
      expect(props.onToast).toHaveBeenCalledWith('Failed to delete: Transcription 1741392000007 not found', 'error'),
    )
    expect(props.onDeleteFile).not.toHaveBeenCalled()
  })

  it('drops a row the host never filed without asking the host', async () => {
    const props = allFiles({ files: [row('99', 'failed upload', { status: 'failed', transcriptionId: undefined })] }).props
    await chooseDelete('failed upload')
    await userEvent.click(screen.getByRole('button', { name: 'Delete' }))
    await vi.waitFor(() => expect(props.onDeleteFile).toHaveBeenCalled())
    expect(host.callsOf('delete_transcription')).toEqual([])
  })

  it('does nothing on Cancel', async () => {
    const props = dashboard()
    await chooseDelete('Team meeting')
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(host.callsOf('delete_transcription')).toEqual([])
    expect(props.onDeleteFile).not.toHaveBeenCalled()
  })
})

describe('renaming a transcription', () => {
  async function openRename(name: string) {
    await userEvent.click(menuOf(name))
    await userEvent.click(screen.getByRole('menuitem', { name: 'Rename' }))
    return screen.getByRole('dialog', { name: 'Rename Transcription' })
  }

  it('starts from the current name and refuses blank or unchanged names', async () => {
    dashboard()
    const dialog = await openRename('Team meeting')
    const field = within(dialog).getByRole('textbox')
    const rename = within(dialog).getByRole('button', { name: 'Rename' })
    expect(field).toHaveValue('Team meeting')
    expect(field).toHaveFocus()
    expect(rename).toBeDisabled()
    await userEvent.clear(field)
    await userEvent.type(field, '  Team meeting  ')
    expect(rename).toBeDisabled()
    await userEvent.clear(field)
    await userEvent.type(field, '   ')
    expect(rename).toBeDisabled()
  })

  it('sends only the trimmed name on Enter and renames the row', async () => {
    const props = dashboard()
    const field = within(await openRename('Team meeting')).getByRole('textbox')
    await userEvent.clear(field)
    await userEvent.type(field, '  Board meeting {Enter}')
    await vi.waitFor(() => expect(props.onUpdateName).toHaveBeenCalledWith('1741392000007', 'Board meeting'))
    expect(host.callsOf('update_transcript_metadata').map((c) => c.args)).toEqual([
      { transcriptId: '1741392000007', updates: { name: 'Board meeting' } },
    ])
    expect(props.onToast).toHaveBeenCalledWith('Renamed to "Board meeting"')
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('keeps the name and reports a refused rename', async () => {
    host.fail('update_transcript_metadata', 'Failed to save metadata: disk full')
    const props = dashboard()
    const field = within(await openRename('Team meeting')).getByRole('textbox')
    await userEvent.type(field, ' 2')
    await userEvent.click(screen.getByRole('button', { name: 'Rename' }))
    await vi.waitFor(() =>
      expect(props.onToast).toHaveBeenCalledWith('Failed to rename: Failed to save metadata: disk full', 'error'),
    )
    expect(props.onUpdateName).not.toHaveBeenCalled()
  })

  it('closes on Escape and on a press on the dimmed area, and refills at the next opening', async () => {
    dashboard()
    let field = within(await openRename('Team meeting')).getByRole('textbox')
    await userEvent.type(field, ' draft{Escape}')
    expect(screen.queryByRole('dialog')).toBeNull()
    field = within(await openRename('Team meeting')).getByRole('textbox')
    expect(field).toHaveValue('Team meeting')
    await userEvent.pointer({ keys: '[MouseLeft]', target: document.querySelector('[data-slot="panel-backdrop"]')! })
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(host.callsOf('update_transcript_metadata')).toEqual([])
  })
})

describe('All Files filter and subtitle rows', () => {
  const subtitles: SubtitleRow[] = [
    { id: '1741400000000', name: 'Trailer captions', created: 'Mar 08, 2025', status: 'completed', model: 'fast2' },
  ]

  it('opens with the preset filter, offers the three filters and shows subtitle rows', async () => {
    allFiles({ subtitleFiles: subtitles, initialFilter: 'transcriptions' })
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('All Transcriptions')
    expect(names()).not.toContain('Trailer captions')
    await userEvent.click(screen.getByTestId('filter-button'))
    expect(screen.getByRole('menuitemradio', { checked: true })).toHaveTextContent('Transcriptions')
    await userEvent.click(screen.getByRole('menuitemradio', { name: 'Subtitles' }))
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('All Subtitles')
    expect(names()).toEqual(['Trailer captions'])
    const cells = within(screen.getByText('Trailer captions').closest('tr')!)
    expect(cells.getByTestId('type-badge')).toHaveTextContent('Subtitle')
    expect(cells.getByTestId('mode-badge')).toHaveTextContent('Precision')
    expect(cells.getByText('--:--')).toBeInTheDocument()
  })

  it('lists subtitles among transcriptions newest first', () => {
    allFiles({ subtitleFiles: subtitles, files: [row('1741392000007', 'Team meeting')] })
    expect(names()).toEqual(['Trailer captions', 'Team meeting'])
  })

  it('edits a subtitle by opening it and deletes it after the subtitle confirmation', async () => {
    const { props } = allFiles({ subtitleFiles: subtitles, files: [] })
    await userEvent.click(menuOf('Trailer captions'))
    expect(screen.getAllByRole('menuitem').map((el) => el.textContent)).toEqual(['Edit', 'Delete'])
    await userEvent.click(screen.getByRole('menuitem', { name: 'Edit' }))
    expect(props.onSubtitleClick).toHaveBeenCalledWith(subtitles[0])
    await chooseDelete('Trailer captions')
    const dialog = screen.getByRole('dialog', { name: 'Do you want to delete this subtitle project?' })
    await userEvent.click(within(dialog).getByRole('button', { name: 'Delete' }))
    await vi.waitFor(() => expect(props.onDeleteSubtitle).toHaveBeenCalledWith(subtitles[0]))
    expect(host.callsOf('delete_subtitle_project').map((c) => c.args)).toEqual([{ subtitleId: '1741400000000' }])
    expect(props.onToast).toHaveBeenCalledWith('Subtitle project deleted')
  })
})

describe('the Support button of both pages', () => {
  const pages = [
    ['Dashboard', (o: Partial<DashboardViewProps & AllFilesViewProps>) => dashboard(o)],
    ['All Files', (o: Partial<DashboardViewProps & AllFilesViewProps>) => allFiles(o).props],
  ] as const

  it.each(pages)('%s opens its dialog and reports a sent ticket', async (_page, show) => {
    const sendSupportTicket = vi.fn(async () => {})
    const props = show({ support: { sendSupportTicket } })
    await userEvent.click(screen.getByRole('button', { name: 'Support' }))
    const dialog = screen.getByRole('dialog', { name: 'Get Support' })
    await userEvent.type(within(dialog).getByRole('textbox'), 'It broke')
    await userEvent.click(within(dialog).getByRole('button', { name: 'Submit' }))
    expect(sendSupportTicket).toHaveBeenCalledWith('issue', 'It broke')
    expect(props.onToast).toHaveBeenCalledWith('Support ticket sent successfully', 'success')
    expect(await screen.findByText('Message sent')).toBeInTheDocument()
  })

  it.each(pages)('%s keeps the form and toasts a refused ticket', async (_page, show) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const props = show({ support: { sendSupportTicket: async () => Promise.reject(new Error('Failed to send support ticket')) } })
    await userEvent.click(screen.getByRole('button', { name: 'Support' }))
    const dialog = screen.getByRole('dialog', { name: 'Get Support' })
    await userEvent.type(within(dialog).getByRole('textbox'), 'Offline?')
    await userEvent.click(within(dialog).getByRole('button', { name: 'Submit' }))
    expect(props.onToast).toHaveBeenCalledWith('Failed to send support ticket. Please try again.', 'error')
    expect(within(dialog).getByRole('textbox')).toHaveValue('Offline?')
    vi.restoreAllMocks()
  })
})
