import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { initTranslations } from '../i18n/i18n'
import type { ComputeDevice } from '../kit/slowOnCpu'
import type { SubtitleRow } from '../queue/records'
import { SubtitleGenerator } from './SubtitleGenerator'

beforeAll(() => initTranslations('en'))

let host: FakeHost
afterEach(() => {
  host.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const downloaded = { downloaded: true, display_name: 'Rapid', size_mb: 142, model_path: '/m/base.bin' }
const video = '/home/ana/Videos/Interview.final.mp4'

const done: SubtitleRow = {
  id: '1741392000001',
  name: 'Interview',
  created: 'Mar 07, 2025',
  status: 'completed',
  videoPath: '/data/u/personal/Subtitles/1741392000001/Interview.mkv',
  subtitlePath: '/data/u/personal/Subtitles/1741392000001/subtitles.json',
  duration: '01:05',
  model: 'fast2',
}
const running: SubtitleRow = { id: '1741392009999', name: 'Lecture', created: 'Mar 08, 2025, 10:00:00', status: 'processing', progress: 40, progressText: 'Transcribing: part 2', videoPath: '/v/Lecture.webm', model: 'base' }
const waiting: SubtitleRow = { id: '1741392010000', name: 'Talk', created: 'Mar 08, 2025, 10:01:00', status: 'queued', progressText: 'In queue', videoPath: '/v/Talk', model: 'small' }

function install(commands: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  host = installFakeHost({
    'plugin:dialog|open': () => video,
    check_model_status: () => downloaded,
    ...commands,
  })
}

function renderPage(rows: SubtitleRow[] = [], device: ComputeDevice = 'gpu') {
  const props = {
    onGenerate: vi.fn(),
    onProjectClick: vi.fn(),
    onStopAndRemove: vi.fn(),
    onRemoveFromQueue: vi.fn(),
    onDeleteProject: vi.fn(),
    onUpdateSubtitleName: vi.fn(),
    onViewAll: vi.fn(),
    onToast: vi.fn(),
  }
  const view = render(<SubtitleGenerator computeDevice={device} subtitleProjects={rows} {...props} />)
  return { ...props, view, user: userEvent.setup() }
}

const generate = () => screen.getByRole('button', { name: /Generate Subtitles|Starting/ })
const rowOf = (name: string) => screen.getAllByTestId('subtitle-row').find((row) => row.textContent?.includes(name))!

async function pickVideo(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByTestId('video-zone'))
  await vi.waitFor(() => expect(screen.getByTestId('chosen-video')).toHaveTextContent('Interview.final'))
}

describe('generating', () => {
  it('needs a video, checks the model and hands on the default request, then clears the choice', async () => {
    install()
    const page = renderPage()
    expect(generate()).toBeDisabled()
    await pickVideo(page.user)
    expect(host.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: {
        multiple: false,
        filters: [
          { name: 'Video Files', extensions: ['mp4', 'webm', 'mkv', 'avi', 'mov', 'm4v', 'wmv', 'flv'] },
          { name: 'All Files', extensions: ['*'] },
        ],
      },
    })
    await page.user.click(generate())
    await vi.waitFor(() => expect(page.onGenerate).toHaveBeenCalledTimes(1))
    expect(host.callsOf('check_model_status')[0].args).toEqual({ modelId: 'base' })
    expect(page.onGenerate).toHaveBeenCalledWith('Interview.final', video, { model: 'base', maxWordsPerSegment: 12, maxSegmentDuration: 3.5 })
    expect(generate()).toHaveTextContent('Starting...')
    await vi.waitFor(() => expect(screen.queryByTestId('chosen-video')).toBeNull())
    expect(generate()).toBeDisabled()
  })

  it('carries the language, model and both limits', async () => {
    install({ check_model_status: ({ modelId }) => ({ ...downloaded, display_name: String(modelId) }) })
    const page = renderPage()
    await pickVideo(page.user)
    await page.user.selectOptions(screen.getByTestId('language-select'), 'de')
    await page.user.selectOptions(screen.getByTestId('model-select'), 'small')
    expect(within(screen.getByTestId('language-select')).getByRole('option', { name: 'German (de)' })).toBeInTheDocument()
    act(() => {
      for (const [id, value] of [['max-words', '20'], ['max-duration', '6.5']]) {
        const slider = screen.getByTestId(id) as HTMLInputElement
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(slider, value)
        slider.dispatchEvent(new Event('input', { bubbles: true }))
      }
    })
    expect(screen.getByTestId('max-words-value')).toHaveTextContent('20')
    expect(screen.getByTestId('max-duration-value')).toHaveTextContent('6.5s')
    await page.user.click(generate())
    await vi.waitFor(() =>
      expect(page.onGenerate).toHaveBeenCalledWith('Interview.final', video, {
        language: 'de',
        model: 'small',
        maxWordsPerSegment: 20,
        maxSegmentDuration: 6.5,
      }),
    )
  })

  it('warns before Precision on the CPU; Cancel keeps the video and queues nothing', async () => {
    install()
    const page = renderPage([], 'cpu')
    await pickVideo(page.user)
    await page.user.selectOptions(screen.getByTestId('model-select'), 'fast2')
    await page.user.click(generate())
    const dialog = await screen.findByRole('alertdialog')
    expect(dialog).toHaveTextContent('GPU recommended for Precision')
    await page.user.click(within(dialog).getByRole('button', { name: 'Cancel' }))
    expect(page.onGenerate).not.toHaveBeenCalled()
    expect(screen.getByTestId('chosen-video')).toBeInTheDocument()
    await page.user.click(generate())
    await page.user.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Continue' }))
    expect(page.onGenerate).toHaveBeenCalledWith('Interview.final', video, expect.objectContaining({ model: 'fast2' }))
  })

  it('asks for a missing model before anything is queued', async () => {
    install({ check_model_status: () => ({ downloaded: false, display_name: 'Rapid', size_mb: 142 }) })
    const page = renderPage()
    await pickVideo(page.user)
    await page.user.click(generate())
    expect(await screen.findByTestId('model-download-dialog')).toHaveTextContent('Model Required')
    expect(page.onGenerate).not.toHaveBeenCalled()
  })
})

describe('recent subtitles', () => {
  it('shows the type from the video, the model, the duration and the status of each row', () => {
    install()
    renderPage([running, waiting, done])
    const cells = (name: string) => ({
      type: within(rowOf(name)).getByTestId('row-type').textContent,
      model: within(rowOf(name)).getByTestId('model-badge').textContent,
      status: within(rowOf(name)).getByTestId('status-badge').textContent,
    })
    expect(cells('Interview')).toEqual({ type: 'MKV Video', model: 'Precision', status: 'Completed' })
    expect(cells('Lecture')).toEqual({ type: 'WebM Video', model: 'Rapid', status: 'Processing 40%' })
    expect(cells('Talk')).toEqual({ type: 'Video File', model: 'Standard', status: 'In queue' })
    expect(rowOf('Talk')).toHaveTextContent('--:--')
  })

  it('shows five rows matching the search and the empty state when none does', async () => {
    install()
    const rows = Array.from({ length: 7 }, (_, i) => ({ ...done, id: String(100 + i), name: `Clip ${i}` }))
    const page = renderPage([...rows, { ...done, id: '1', name: 'Holiday' }])
    expect(screen.getAllByTestId('subtitle-row')).toHaveLength(5)
    await page.user.type(screen.getByPlaceholderText('Search files...'), 'HOLI')
    expect(screen.getAllByTestId('subtitle-row').map((row) => within(row).getByTestId('row-name').textContent)).toEqual(['Holiday'])
    await page.user.type(screen.getByPlaceholderText('Search files...'), 'zzz')
    expect(screen.getByTestId('empty-rows')).toHaveTextContent('No subtitle projects yet')
    await page.user.click(screen.getByRole('button', { name: 'View all' }))
    expect(page.onViewAll).toHaveBeenCalled()
  })

  it('offers each row the menu of its state', async () => {
    install()
    const page = renderPage([running, waiting, done])
    const menu = async (name: string) => {
      await page.user.click(within(rowOf(name)).getByTestId('row-menu-button'))
      const items = within(rowOf(name)).getAllByRole('menuitem').map((item) => item.textContent)
      await page.user.click(within(rowOf(name)).getByTestId('row-menu-button'))
      return items
    }
    expect(await menu('Lecture')).toEqual(['Stop & Remove'])
    expect(await menu('Talk')).toEqual(['Remove from Queue'])
    expect(await menu('Interview')).toEqual(['Edit', 'Rename', 'Delete'])
    await page.user.click(within(rowOf('Talk')).getByTestId('row-menu-button'))
    await page.user.click(within(rowOf('Talk')).getByRole('menuitem', { name: 'Remove from Queue' }))
    expect(page.onRemoveFromQueue).toHaveBeenCalledWith(waiting.id)
    await page.user.click(within(rowOf('Interview')).getByTestId('row-menu-button'))
    await page.user.click(within(rowOf('Interview')).getByRole('menuitem', { name: 'Edit' }))
    expect(page.onProjectClick).toHaveBeenCalledWith(done)
  })

  it('renames through the host and keeps the name when the host refuses', async () => {
    install({ update_subtitle_metadata: () => null })
    const page = renderPage([done])
    const rename = async (name: string) => {
      await page.user.click(within(rowOf('Interview')).getByTestId('row-menu-button'))
      await page.user.click(within(rowOf('Interview')).getByRole('menuitem', { name: 'Rename' }))
      const dialog = await screen.findByTestId('rename-dialog')
      expect(dialog).toHaveTextContent('Rename Subtitle')
      await page.user.clear(within(dialog).getByRole('textbox'))
      await page.user.type(within(dialog).getByRole('textbox'), `${name}{Enter}`)
    }
    await rename('Board meeting')
    await vi.waitFor(() => expect(page.onUpdateSubtitleName).toHaveBeenCalledWith(done.id, 'Board meeting'))
    expect(host.callsOf('update_subtitle_metadata')[0].args).toEqual({ subtitleId: done.id, updates: { name: 'Board meeting' } })
    expect(page.onToast).toHaveBeenLastCalledWith('Renamed to "Board meeting"')

    vi.spyOn(console, 'error').mockImplementation(() => {})
    host.fail('update_subtitle_metadata', 'Subtitle metadata not found for ID: 1741392000001')
    await rename('Other')
    await vi.waitFor(() =>
      expect(page.onToast).toHaveBeenLastCalledWith('Failed to rename: Subtitle metadata not found for ID: 1741392000001', 'error'),
    )
    expect(page.onUpdateSubtitleName).toHaveBeenCalledTimes(1)
  })

  it('deletes the project through the host after the confirmation', async () => {
    install({ delete_subtitle_project: () => true })
    const page = renderPage([done])
    await page.user.click(within(rowOf('Interview')).getByTestId('row-menu-button'))
    await page.user.click(within(rowOf('Interview')).getByRole('menuitem', { name: 'Delete' }))
    const dialog = await screen.findByRole('dialog')
    expect(dialog).toHaveTextContent('Do you want to delete this subtitle project?')
    await page.user.click(within(dialog).getByRole('button', { name: 'Delete' }))
    await vi.waitFor(() => expect(page.onDeleteProject).toHaveBeenCalledWith(done))
    expect(host.callsOf('delete_subtitle_project')[0].args).toEqual({ subtitleId: done.id })
    expect(page.onToast).toHaveBeenLastCalledWith('Subtitle project deleted')
  })
})
