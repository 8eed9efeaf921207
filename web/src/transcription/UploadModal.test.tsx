import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { ComputeDevice } from '../kit/slowOnCpu'
import { initTranslations } from '../i18n/i18n'
import { ComputeDeviceSection } from './ComputeDeviceSection'
import { UploadModal } from './UploadModal'

beforeAll(() => initTranslations('en'))

let host: FakeHost
afterEach(() => host.uninstall())

const downloaded = { downloaded: true, display_name: 'Rapid', size_mb: 142, model_path: '/m/base.bin' }

function install(commands: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  host = installFakeHost({
    'plugin:dialog|open': () => '/home/ana/talk.final.mp3',
    get_media_duration: () => 61.5,
    check_model_status: () => downloaded,
    ...commands,
  })
}

function Harness({ device = 'gpu', onUpload }: { device?: ComputeDevice; onUpload: (...args: unknown[]) => void }) {
  const [open, setOpen] = useState(true)
  return (
    <>
      <button onClick={() => setOpen(true)}>open upload</button>
      <UploadModal isOpen={open} onClose={() => setOpen(false)} onUpload={onUpload} computeDevice={device} />
    </>
  )
}

const start = () => screen.getByRole('button', { name: /Start Transcription|Checking model/ })
async function pickFile() {
  await userEvent.click(screen.getByRole('button', { name: 'Browse Files' }))
  await vi.waitFor(() => expect(screen.getByTestId('chosen-file')).toHaveTextContent('talk.final.mp3'))
}

describe('upload dialog', () => {
  it('needs a file, then hands on the name, path, request and measured duration', async () => {
    install()
    const onUpload = vi.fn()
    render(<Harness onUpload={onUpload} />)
    expect(start()).toBeDisabled()
    expect(screen.getByText('Please select an audio file to continue')).toBeInTheDocument()
    await pickFile()
    expect(host.callsOf('plugin:dialog|open')[0].args).toEqual({
      options: {
        multiple: false,
        filters: [
          { name: 'Audio Files', extensions: ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'weba', 'aac'] },
          { name: 'Video Files', extensions: ['mp4', 'webm', 'mkv', 'avi', 'mov'] },
          { name: 'All Files', extensions: ['*'] },
        ],
      },
    })
    await vi.waitFor(() => expect(host.callsOf('get_media_duration')).toHaveLength(1))
    await userEvent.click(start())
    await vi.waitFor(() => expect(onUpload).toHaveBeenCalled())
    expect(host.callsOf('check_model_status').map((c) => c.args)).toEqual([{ modelId: 'base' }])
    expect(onUpload).toHaveBeenCalledWith(
      'talk.final',
      '/home/ana/talk.final.mp3',
      { audio_path: '/home/ana/talk.final.mp3', model: 'base', enable_diarization: false },
      61.5,
    )
  })

  it('sends the chosen language, model and speakers; the description follows the model', async () => {
    install()
    const onUpload = vi.fn()
    render(<Harness onUpload={onUpload} />)
    await pickFile()
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Language' }), 'Japanese')
    await userEvent.selectOptions(screen.getByRole('combobox', { name: /Choose Model/ }), 'Standard')
    expect(screen.getByTestId('model-description')).toHaveTextContent('Best balance of speed and accuracy (~5x realtime)')
    await userEvent.click(screen.getByRole('checkbox', { name: /Speaker Identification/ }))
    const speakers = screen.getByRole('spinbutton', { name: 'Speakers' })
    expect(speakers).toHaveValue(2)
    await userEvent.clear(speakers)
    await userEvent.type(speakers, '4')
    await userEvent.click(start())
    await vi.waitFor(() => expect(onUpload).toHaveBeenCalled())
    expect(onUpload.mock.calls[0][2]).toEqual({
      audio_path: '/home/ana/talk.final.mp3',
      language: 'ja',
      model: 'small',
      enable_diarization: true,
      num_speakers: 4,
      diarization_mode: 'fast',
    })
  })

  it('shows a picker failure and keeps the dialog usable', async () => {
    install({
      'plugin:dialog|open': () => {
        throw 'portal unavailable'
      },
    })
    render(<Harness onUpload={vi.fn()} />)
    await userEvent.click(screen.getByTestId('file-zone'))
    const alert = await screen.findByRole('alert')
    expect(alert).toHaveTextContent('Error')
    expect(alert).toHaveTextContent('Failed to open file picker: portal unavailable')
    expect(screen.getByRole('button', { name: 'Browse Files' })).toBeEnabled()
  })

  it('forgets the file with the remove button and starts from the defaults at the next opening', async () => {
    install({ get_media_duration: () => null })
    render(<Harness onUpload={vi.fn()} />)
    await pickFile()
    await userEvent.click(screen.getByRole('button', { name: 'Remove file' }))
    expect(screen.getByText('Choose a file or drag it here')).toBeInTheDocument()
    expect(start()).toBeDisabled()
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Language' }), 'Urdu')
    await userEvent.pointer({ keys: '[MouseLeft]', target: document.querySelector('[data-slot="panel-backdrop"]')! })
    expect(screen.queryByRole('dialog')).toBeNull()
    await userEvent.click(screen.getByText('open upload'))
    expect(screen.getByRole('combobox', { name: 'Language' })).toHaveValue('auto')
  })

  it('gets a missing model first, then still warns about a slow CPU run before handing on', async () => {
    let downloadedYet = false
    install({
      check_model_status: () => (downloadedYet ? downloaded : { downloaded: false, display_name: 'Precision', size_mb: 1550 }),
      download_model: () => {
        downloadedYet = true
        return { success: true, model_path: '/m/fast2.bin' }
      },
    })
    const onUpload = vi.fn()
    render(<Harness device="cpu" onUpload={onUpload} />)
    await pickFile()
    await userEvent.selectOptions(screen.getByRole('combobox', { name: /Choose Model/ }), 'Precision')
    await userEvent.click(start())
    const model = await screen.findByRole('dialog', { name: 'Model Required' })
    expect(within(model).getByText('~1550 MB')).toBeInTheDocument()
    await userEvent.click(within(model).getByRole('button', { name: 'Download Model' }))
    expect(await screen.findByRole('dialog', { name: 'Model Ready' })).toBeInTheDocument()
    expect(host.callsOf('download_model').map((c) => c.args)).toEqual([{ modelId: 'fast2' }])
    const warning = await screen.findByRole('alertdialog', {}, { timeout: 3000 })
    expect(warning).toHaveTextContent('GPU recommended for Precision')
    expect(onUpload).not.toHaveBeenCalled()
    await userEvent.click(within(warning).getByRole('button', { name: 'Continue' }))
    expect(onUpload).toHaveBeenCalledWith(
      'talk.final',
      '/home/ana/talk.final.mp3',
      { audio_path: '/home/ana/talk.final.mp3', model: 'fast2', enable_diarization: false },
      61.5,
    )
  })

  it('drops the request when the model dialog is closed or the warning cancelled, and stays open', async () => {
    install({ check_model_status: () => ({ downloaded: false, display_name: 'base', size_mb: 0, error: 'boom' }) })
    const onUpload = vi.fn()
    const { rerender } = render(<Harness device="cpu" onUpload={onUpload} />)
    await pickFile()
    await userEvent.click(start())
    const model = await screen.findByRole('dialog', { name: 'Model Required' })
    await userEvent.click(within(model).getByRole('button', { name: 'Close' }))
    expect(screen.queryByRole('dialog', { name: 'Model Required' })).toBeNull()
    expect(screen.getByRole('dialog', { name: 'Select & transcribe' })).toBeInTheDocument()

    host.answer('check_model_status', downloaded)
    rerender(<Harness device="cpu" onUpload={onUpload} />)
    await userEvent.click(screen.getByRole('checkbox', { name: /Speaker Identification/ }))
    await userEvent.selectOptions(screen.getByRole('combobox', { name: 'Diarization Mode' }), 'Accurate')
    await userEvent.click(start())
    const warning = await screen.findByRole('alertdialog')
    expect(warning).toHaveTextContent('Accurate diarization is slower on CPU')
    await userEvent.click(within(warning).getByRole('button', { name: 'Cancel' }))
    await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(onUpload).not.toHaveBeenCalled()
    expect(screen.getByRole('dialog', { name: 'Select & transcribe' })).toBeInTheDocument()
  })

  it('reads "Checking model..." and refuses a second start while the check runs', async () => {
    let answer!: (status: unknown) => void
    install({ check_model_status: () => new Promise((resolve) => (answer = resolve)) })
    const onUpload = vi.fn()
    render(<Harness onUpload={onUpload} />)
    await pickFile()
    await userEvent.click(start())
    expect(screen.getByRole('button', { name: 'Checking model...' })).toBeDisabled()
    await act(async () => answer(downloaded))
    expect(onUpload).toHaveBeenCalledTimes(1)
    expect(host.callsOf('check_model_status')).toHaveLength(1)
  })
})

describe('compute device section', () => {
  it('disables GPU without one and reports a choice at once', async () => {
    const onChange = vi.fn()
    const { rerender } = render(
      <ComputeDeviceSection gpuAvailable={false} gpuName={null} computeDevice="cpu" onComputeDeviceChange={onChange} />,
    )
    expect(screen.getByRole('button', { name: 'GPU' })).toBeDisabled()
    expect(screen.getByText('No compatible GPU detected. Using CPU mode.')).toBeInTheDocument()
    rerender(<ComputeDeviceSection gpuAvailable gpuName="RTX 4070" computeDevice="cpu" onComputeDeviceChange={onChange} />)
    expect(screen.getByText('Detected: RTX 4070')).toBeInTheDocument()
    expect(screen.getByText('Using CPU for processing (GPU available)')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'GPU' }))
    expect(onChange).toHaveBeenCalledWith('gpu')
  })
})
