import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { initTranslations } from '../i18n/i18n'
import { TranscriptView } from '../transcript/TranscriptView'
import { AISummaryDrawer } from './AISummaryDrawer'
import { durationCovered } from './summaryFlow'

const transcriptPath = '/data/u/personal/Transcriptions/17/transcript.txt'
const summaryFile = 'MAIN TOPIC:\nBudgets.\n\nKEY TAKEAWAYS:\n- Cut travel.\n\nSUMMARY:\nThe team **cut** costs.\n'
const downloaded = { downloaded: true, display_name: 'Qwen 2.5-1.5B Instruct', size_mb: 1066 }
const missing = { downloaded: false, display_name: 'Qwen 2.5-1.5B Instruct', size_mb: 1066, source_is_local: true }

let host: FakeHost
beforeAll(() => initTranslations('en'))
afterEach(() => {
  // The drawer stops listening when it goes, which the host must still see.
  cleanup()
  host?.uninstall()
  vi.useRealTimers()
  vi.restoreAllMocks()
})

function renderDrawer(props: Partial<Parameters<typeof AISummaryDrawer>[0]> = {}) {
  const all = {
    isOpen: true,
    onClose: vi.fn(),
    transcriptPath,
    transcriptionId: '17',
    onToast: vi.fn(),
    forceCpu: false,
    ...props,
  }
  const view = render(<AISummaryDrawer {...all} />)
  return { ...all, view, drawer: within(screen.getByTestId('ai-summary-drawer')) }
}

describe('AISummaryDrawer', () => {
  it('shows an existing summary paragraph and the duration it covers', async () => {
    host = installFakeHost({
      get_summary: () => ({ success: true, summary_path: '/s.txt', summary_content: summaryFile, error: null }),
    })
    const { drawer, onClose } = renderDrawer({ transcriptDuration: 3725 })
    expect(drawer.getByText('Loading summary...')).toBeInTheDocument()
    expect(await drawer.findByTestId('summary-paragraph')).toHaveTextContent(/^The team cut costs\.$/)
    expect(drawer.getByTestId('summary-duration')).toHaveTextContent('00:00 - 62:05 (3725 seconds)')
    expect(host.callsOf('get_summary').map((c) => c.args)).toEqual([{ transcriptPath }])
    expect(host.callsOf('check_model_status')).toHaveLength(0)
    await userEvent.click(drawer.getByRole('button', { name: 'Close AI Summary' }))
    expect(onClose).toHaveBeenCalled()
  })

  it('offers Generate Summary when there is none, and reads again each time it opens', async () => {
    host = installFakeHost({ get_summary: () => ({ success: false, summary_path: null, summary_content: null, error: null }) })
    const { drawer, view, ...props } = renderDrawer()
    expect(await drawer.findByRole('button', { name: 'Generate Summary' })).toBeEnabled()
    expect(drawer.getByText('Generate a summary of this transcription')).toBeInTheDocument()
    view.rerender(<AISummaryDrawer {...props} isOpen={false} />)
    view.rerender(<AISummaryDrawer {...props} isOpen />)
    await waitFor(() => expect(host.callsOf('get_summary')).toHaveLength(2))
  })

  it('generates with the progress messages and shows the result', async () => {
    let finish!: (value: unknown) => void
    host = installFakeHost({
      get_summary: () => ({ success: false, summary_path: null, summary_content: null, error: null }),
      check_model_status: () => downloaded,
      generate_summary: () => new Promise((resolve) => (finish = resolve)),
    })
    const { drawer, onToast } = renderDrawer({ forceCpu: true })
    await userEvent.click(await drawer.findByRole('button', { name: 'Generate Summary' }))
    expect(await drawer.findByRole('button', { name: 'Generating...' })).toBeDisabled()
    expect(drawer.getByTestId('summary-progress')).toHaveTextContent('Starting AI summarization...')
    expect(host.callsOf('check_model_status').map((c) => c.args)).toEqual([{ modelId: 'summary-qwen' }])
    expect(host.callsOf('generate_summary').map((c) => c.args)).toEqual([{ transcriptPath, transcriptionId: '17', forceCpu: true }])
    act(() => host.emit('summary-progress', { message: 'Generating summary...', progress: 60 }))
    expect(drawer.getByTestId('summary-progress')).toHaveTextContent('Generating summary...')
    await act(async () => finish({ success: true, summary_path: '/s.txt', summary_content: summaryFile, error: null }))
    expect(drawer.getByTestId('summary-paragraph')).toHaveTextContent('The team cut costs.')
    expect(onToast).toHaveBeenCalledWith('Summary generated successfully', 'success')
    expect(drawer.queryByTestId('summary-veil')).toBeNull()
  })

  it('regenerates under a veil and reports what went wrong', async () => {
    let finish!: (value: unknown) => void
    host = installFakeHost({
      get_summary: () => ({ success: true, summary_path: '/s.txt', summary_content: summaryFile, error: null }),
      check_model_status: () => downloaded,
      generate_summary: () => new Promise((resolve) => (finish = resolve)),
    })
    const { drawer, onToast } = renderDrawer()
    await userEvent.click(await drawer.findByRole('button', { name: 'Regenerate' }))
    expect(await drawer.findByTestId('summary-veil')).toHaveTextContent('Starting AI summarization...')
    expect(drawer.getByRole('button', { name: 'Regenerate' })).toBeDisabled()
    await act(async () => finish({ success: false, summary_path: null, summary_content: null, error: 'Summary generation failed' }))
    expect(onToast).toHaveBeenCalledWith('Summary generation failed', 'error')
    expect(drawer.getByTestId('summary-paragraph')).toHaveTextContent('The team cut costs.')
    expect(drawer.queryByTestId('summary-veil')).toBeNull()
  })

  it.each([
    ['a command error', () => { throw 'The summary model is not downloaded. Download it before generating a summary.' },
      'The summary model is not downloaded. Download it before generating a summary.'],
    ['a failure without a text', () => ({ success: false }), 'Failed to generate summary'],
    ['an empty summary', () => ({ success: true, summary_path: '/s.txt', summary_content: '', error: null }), 'Failed to generate summary'],
  ])('shows %s as an error message', async (_name, answer, message) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    host = installFakeHost({
      get_summary: () => ({ success: false }),
      check_model_status: () => downloaded,
      generate_summary: answer,
    })
    const { drawer, onToast } = renderDrawer()
    await userEvent.click(await drawer.findByRole('button', { name: 'Generate Summary' }))
    await waitFor(() => expect(onToast).toHaveBeenCalledWith(message, 'error'))
    expect(drawer.getByRole('button', { name: 'Generate Summary' })).toBeEnabled()
  })

  it('keeps a summary it cannot read, with the parse error', async () => {
    host = installFakeHost({
      get_summary: () => ({ success: false }),
      check_model_status: () => downloaded,
      generate_summary: () => ({ success: true, summary_path: '/s.txt', summary_content: 'SUMMARY:\nKEY TAKEAWAYS:\n', error: null }),
    })
    const { drawer, onToast } = renderDrawer()
    await userEvent.click(await drawer.findByRole('button', { name: 'Generate Summary' }))
    expect(await drawer.findByTestId('summary-paragraph')).toHaveTextContent('Summary could not be parsed. Try Regenerate.')
    expect(onToast).toHaveBeenCalledWith('Summary generated but could not be parsed. Try Regenerate.', 'error')
  })

  it('asks for the model first and generates on its own half a second after the download', async () => {
    let status: object = missing
    host = installFakeHost({
      get_summary: () => ({ success: false }),
      check_model_status: () => status,
      download_model: () => {
        status = downloaded
        return { success: true, model_path: '/m/q.gguf', display_name: 'Qwen 2.5-1.5B Instruct' }
      },
      generate_summary: () => ({ success: true, summary_path: '/s.txt', summary_content: summaryFile, error: null }),
    })
    const { drawer, onToast } = renderDrawer()
    await userEvent.click(await drawer.findByRole('button', { name: 'Generate Summary' }))
    const dialog = within(await screen.findByTestId('model-download-dialog'))
    expect(dialog.getByText('Model Required')).toBeInTheDocument()
    expect(dialog.getByText('Qwen 2.5-1.5B Instruct')).toBeInTheDocument()
    expect(host.callsOf('generate_summary')).toHaveLength(0)

    await userEvent.click(dialog.getByRole('button', { name: 'Download Model' }))
    expect(host.callsOf('download_model').map((c) => c.args)).toEqual([{ modelId: 'summary-qwen' }])
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('Model downloaded! Starting generation...', 'success'), { timeout: 3000 })
    expect(screen.queryByTestId('model-download-dialog')).toBeNull()
    expect(host.callsOf('generate_summary')).toHaveLength(0)
    await waitFor(() => expect(host.callsOf('generate_summary')).toHaveLength(1), { timeout: 2000 })
    expect(host.callsOf('check_model_status')).toHaveLength(2)
    expect(await drawer.findByTestId('summary-paragraph')).toHaveTextContent('The team cut costs.')
  })

  it('without a transcript id says there is no transcript', async () => {
    host = installFakeHost({ get_summary: () => ({ success: false }) })
    const { drawer, onToast } = renderDrawer({ transcriptionId: '' })
    await userEvent.click(await drawer.findByRole('button', { name: 'Generate Summary' }))
    expect(onToast).toHaveBeenCalledWith('No transcript available', 'error')
    expect(host.callsOf('check_model_status')).toHaveLength(0)
  })

  it('outside the desktop host neither loads nor checks the model', async () => {
    const onToast = vi.fn()
    render(<AISummaryDrawer isOpen onClose={vi.fn()} transcriptPath={transcriptPath} transcriptionId="17" onToast={onToast} forceCpu={false} />)
    expect(screen.getByRole('button', { name: 'Generate Summary' })).toBeEnabled()
    expect(screen.queryByText('Loading summary...')).toBeNull()
  })

  it('opens from the transcript view, whose button hides while it is open', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    host = installFakeHost({
      read_transcript_file: () => 'Language: en\n=====\n\nAlice [00:00:00]: Hello.\n',
      get_summary: () => ({ success: true, summary_path: '/s.txt', summary_content: summaryFile, error: null }),
    })
    const file = { id: 't-17', name: 'Meeting', created: 'Mar 7, 2025', duration: '00:10', transcriptPath, transcriptionId: '17' }
    render(
      <TranscriptView file={file} onBack={vi.fn()} onToast={vi.fn()} onFileUpdated={vi.fn()} onDirtyChange={vi.fn()} SummaryDrawer={AISummaryDrawer} />,
    )
    const drawer = screen.getByTestId('ai-summary-drawer')
    expect(drawer).toHaveAttribute('data-open', 'false')
    expect(host.callsOf('get_summary')).toHaveLength(0)
    await userEvent.click(await screen.findByRole('button', { name: 'AI Summary' }))
    expect(drawer).toHaveAttribute('data-open', 'true')
    expect(screen.queryByRole('button', { name: 'AI Summary' })).toBeNull()
    expect(await within(drawer).findByTestId('summary-paragraph')).toHaveTextContent('The team cut costs.')
    await userEvent.click(within(drawer).getByRole('button', { name: 'Close AI Summary' }))
    expect(await screen.findByRole('button', { name: 'AI Summary' })).toBeInTheDocument()
  })
})

describe('durationCovered', () => {
  it.each([
    [3725, '00:00 - 62:05 (3725 seconds)'],
    [59, '00:00 - 00:59 (59 seconds)'],
    [600, '00:00 - 10:00 (600 seconds)'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(durationCovered(seconds)).toBe(text)
  })
})
