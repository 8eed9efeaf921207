import { act, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { ModelStatus } from '../bridge/types'
import { initTranslations } from '../i18n/i18n'
import type { Connectivity } from './connectivity'
import { ModelDownload } from './ModelDownload'
import { ModelsTab } from './ModelsTab'

beforeAll(() => initTranslations('en'))

let host: FakeHost
afterEach(() => host?.uninstall())

const online: Connectivity = { check: async () => ({ isOnline: true }), clearCache: () => {}, lastKnownOffline: () => false }
const offline: Connectivity = {
  check: async () => ({ isOnline: false, error: 'No internet connection detected' }),
  clearCache: () => {},
  lastKnownOffline: () => true,
}

const rowOf = (id: string) => within(document.querySelector(`[data-model="${id}"]`) as HTMLElement)

describe('Models tab', () => {
  it('shows every row with its state once all checks are in; diarization rows are always there', async () => {
    host = installFakeHost({
      check_model_status: (args) => {
        if (args.modelId === 'fast2') throw 'Failed to run model_manager: not found'
        return { downloaded: args.modelId === 'base' || args.modelId === 'summary-qwen', display_name: String(args.modelId), size_mb: 1 }
      },
    })
    render(<ModelsTab active onToast={vi.fn()} />)
    await vi.waitFor(() => expect(rowOf('base').getByText('Downloaded')).toBeInTheDocument())
    expect(host.callsOf('check_model_status').map((c) => c.args.modelId)).toEqual(['base', 'small', 'fast2', 'summary-qwen'])
    expect(rowOf('base').getByText('142 MB')).toBeInTheDocument()
    expect(rowOf('base').getByRole('button', { name: 'Delete model' })).toBeInTheDocument()
    expect(rowOf('small').getByRole('button', { name: 'Download' })).toBeEnabled()
    expect(rowOf('fast2').getByRole('button', { name: 'Download' })).toBeEnabled()
    expect(rowOf('summary-qwen').getByText('Downloaded')).toBeInTheDocument()
    for (const id of ['pyannote', 'speechbrain']) {
      expect(rowOf(id).getByText('Downloaded')).toBeInTheDocument()
      expect(rowOf(id).queryByRole('button')).toBeNull()
      expect(rowOf(id).queryByText('—')).toBeNull()
    }
  })

  it('drops the answers when the tab was left before they came in, and asks again on return', async () => {
    let release!: () => void
    const gate = new Promise<void>((resolve) => (release = resolve))
    host = installFakeHost({
      check_model_status: async (args) => {
        await gate
        return { downloaded: true, display_name: String(args.modelId), size_mb: 1 }
      },
    })
    const { rerender } = render(<ModelsTab active onToast={vi.fn()} />)
    rerender(<ModelsTab active={false} onToast={vi.fn()} />)
    await act(async () => release())
    expect(rowOf('base').getByRole('button', { name: 'Download' })).toBeInTheDocument()
    rerender(<ModelsTab active onToast={vi.fn()} />)
    await vi.waitFor(() => expect(rowOf('base').getByText('Downloaded')).toBeInTheDocument())
    expect(host.callsOf('check_model_status')).toHaveLength(8)
  })

  it('downloads a row with its busy button and reports the outcome', async () => {
    let finish!: (result: unknown) => void
    host = installFakeHost({
      check_model_status: (args) => ({ downloaded: false, display_name: String(args.modelId), size_mb: 1 }),
      download_model: () => new Promise((resolve) => (finish = resolve)),
    })
    const onToast = vi.fn()
    render(<ModelsTab active onToast={onToast} />)
    await vi.waitFor(() => expect(host.callsOf('check_model_status')).toHaveLength(4))
    await userEvent.click(rowOf('small').getByRole('button', { name: 'Download' }))
    expect(rowOf('small').getByRole('button', { name: 'Downloading...' })).toBeDisabled()
    expect(host.callsOf('download_model').map((c) => c.args)).toEqual([{ modelId: 'small' }])
    await act(async () => finish({ success: true, model_path: '/m/small', display_name: 'Standard' }))
    expect(rowOf('small').getByText('Downloaded')).toBeInTheDocument()
    expect(onToast).toHaveBeenCalledWith('Model downloaded successfully', 'success')
  })

  it.each([
    ['a refused download with its text', { success: false, error: 'Download failed with exit code: 4' }, 'Download failed with exit code: 4'],
    ['a refused download without text', { success: false }, 'Failed to download model'],
  ])('reports %s', async (_, answer, text) => {
    host = installFakeHost({
      check_model_status: (args) => ({ downloaded: false, display_name: String(args.modelId), size_mb: 1 }),
      download_model: () => answer,
    })
    const onToast = vi.fn()
    render(<ModelsTab active onToast={onToast} />)
    await vi.waitFor(() => expect(host.callsOf('check_model_status')).toHaveLength(4))
    await userEvent.click(rowOf('base').getByRole('button', { name: 'Download' }))
    await vi.waitFor(() => expect(onToast).toHaveBeenCalledWith(text, 'error'))
    expect(rowOf('base').getByRole('button', { name: 'Download' })).toBeEnabled()
  })

  it.each([
    ['confirmed and done', true, { success: true, message: 'Rapid deleted' }, 'Model deleted successfully', 'success'],
    ['confirmed and refused', true, { success: false, error: 'Unknown model' }, 'Unknown model', 'error'],
    ['not confirmed', false, null, null, null],
  ])('deletes a model only after the confirmation dialog: %s', async (_, confirmed, answer, toast, kind) => {
    host = installFakeHost({
      check_model_status: (args) => ({ downloaded: true, display_name: String(args.modelId), size_mb: 1 }),
      delete_model_from_disk: () => answer,
    })
    const onToast = vi.fn()
    render(<ModelsTab active onToast={onToast} />)
    await vi.waitFor(() => expect(rowOf('fast2').getByText('Downloaded')).toBeInTheDocument())
    await userEvent.click(rowOf('fast2').getByRole('button', { name: 'Delete model' }))
    const ask = screen.getByRole('alertdialog', { name: 'Delete model' })
    expect(ask).toHaveTextContent(
      'Are you sure you want to delete this model? This will permanently remove the model files from your disk. You can re-download it anytime.',
    )
    await userEvent.click(within(ask).getByRole('button', { name: confirmed ? 'Delete' : 'Cancel' }))
    expect(screen.queryByRole('alertdialog')).toBeNull()
    if (!confirmed) {
      expect(host.callsOf('delete_model_from_disk')).toEqual([])
      return
    }
    await vi.waitFor(() => expect(onToast).toHaveBeenCalledWith(toast, kind))
    expect(host.callsOf('delete_model_from_disk').map((c) => c.args)).toEqual([{ modelId: 'fast2' }])
    expect(Boolean(rowOf('fast2').queryByText('Downloaded'))).toBe(kind === 'error')
  })

  it('shows the download progress the host reports under the row, and only while it runs', async () => {
    let finish!: (result: unknown) => void
    host = installFakeHost({
      check_model_status: (args) => ({ downloaded: false, display_name: String(args.modelId), size_mb: 1 }),
      download_model: () => new Promise((resolve) => (finish = resolve)),
    })
    render(<ModelsTab active onToast={vi.fn()} />)
    await vi.waitFor(() => expect(host.callsOf('check_model_status')).toHaveLength(4))
    await userEvent.click(rowOf('fast2').getByRole('button', { name: 'Download' }))
    await vi.waitFor(() => expect(rowOf('fast2').getByTestId('download-progress')).toHaveTextContent('0%'))
    act(() => host.emit('model-download-progress', { progress: 42.5, status: 'downloading', message: 'Downloading Precision: 658.8 of 1549.3 MB' }))
    expect(rowOf('fast2').getByTestId('download-progress')).toHaveTextContent('42.5%')
    expect(rowOf('fast2').getByTestId('download-message')).toHaveTextContent('658.8 of 1549.3 MB')
    expect(rowOf('base').queryByTestId('model-row-progress')).toBeNull()
    await act(async () => finish({ success: true }))
    expect(rowOf('fast2').queryByTestId('model-row-progress')).toBeNull()
  })

  it.each([
    ['a host that never connected', "Download interrupted: Failed to connect to 10.0.0.1 port 443: Couldn't connect to server", true],
    ['no internet', 'No internet connection detected', true],
    ['another failure', 'The downloaded file failed verification (SHA-256 mismatch); it was discarded', false],
  ])('drops the remembered connectivity answer after %s', async (_, error, cleared) => {
    host = installFakeHost({
      check_model_status: (args) => ({ downloaded: false, display_name: String(args.modelId), size_mb: 1 }),
      download_model: () => ({ success: false, error }),
    })
    const connectivity = { ...online, clearCache: vi.fn() }
    const onToast = vi.fn()
    render(<ModelsTab active onToast={onToast} connectivity={connectivity} />)
    await vi.waitFor(() => expect(host.callsOf('check_model_status')).toHaveLength(4))
    await userEvent.click(rowOf('base').getByRole('button', { name: 'Download' }))
    await vi.waitFor(() => expect(onToast).toHaveBeenCalledWith(expect.any(String), 'error'))
    expect(connectivity.clearCache).toHaveBeenCalledTimes(cleared ? 1 : 0)
  })
})

function DialogHarness({
  status,
  connectivity = online,
  onComplete = () => {},
}: {
  status: ModelStatus
  connectivity?: Connectivity
  onComplete?: () => void
}) {
  const [open, setOpen] = useState(true)
  return (
    <>
      <button onClick={() => setOpen(true)}>reopen</button>
      <ModelDownload
        open={open}
        modelId="base"
        modelStatus={status}
        onClose={() => setOpen(false)}
        onComplete={onComplete}
        connectivity={connectivity}
      />
    </>
  )
}

const base: ModelStatus = { downloaded: false, display_name: 'Rapid (Base)', size_mb: 142 }
const backdrop = () => document.querySelector('[data-slot="panel-backdrop"]')!
const phase = () => document.querySelector('[data-phase]')?.getAttribute('data-phase')

describe('model download dialog', () => {
  it('shows the model, follows the host events, holds its ground while busy, and completes', async () => {
    let finish!: (result: unknown) => void
    host = installFakeHost({ download_model: () => new Promise((resolve) => (finish = resolve)) })
    const onComplete = vi.fn()
    render(<DialogHarness status={base} onComplete={onComplete} />)
    const dialog = screen.getByRole('dialog', { name: 'Model Required' })
    expect(within(dialog).getByText('Rapid (Base)')).toBeInTheDocument()
    expect(screen.getByTestId('model-size')).toHaveTextContent('~142 MB')
    await userEvent.click(screen.getByRole('button', { name: 'Download Model' }))
    await vi.waitFor(() => expect(host.listenerCount('model-download-progress')).toBe(1))
    expect(screen.getByRole('dialog', { name: 'Downloading Model' })).toBeInTheDocument()
    act(() => host.emit('model-download-progress', { progress: 12.5, status: 'downloading', message: 'Downloading Rapid: 18 of 142 MB' }))
    expect(screen.getByTestId('download-progress')).toHaveTextContent('12.5%')
    expect(screen.getByTestId('download-message')).toHaveTextContent('Downloading Rapid: 18 of 142 MB')
    act(() => host.emit('model-download-progress', { progress: 100, status: 'verifying', message: '' }))
    expect(phase()).toBe('verifying')
    expect(screen.getByTestId('download-message')).toHaveTextContent('Downloading model...')
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull()
    await userEvent.pointer({ keys: '[MouseLeft]', target: backdrop() })
    expect(screen.getByRole('dialog')).toBeInTheDocument()
    await act(async () => finish({ success: true, model_path: '/m/base.bin' }))
    expect(screen.getByRole('dialog', { name: 'Model Ready' })).toBeInTheDocument()
    expect(host.listenerCount('model-download-progress')).toBe(0)
    await vi.waitFor(() => expect(onComplete).toHaveBeenCalledTimes(1), { timeout: 3000 })
  })

  it('refuses offline, offers Retry, and opens idle again after being closed', async () => {
    host = installFakeHost({})
    render(<DialogHarness status={base} connectivity={offline} />)
    await userEvent.click(screen.getByRole('button', { name: 'Download Model' }))
    expect(await screen.findByRole('dialog', { name: 'Download Failed' })).toBeInTheDocument()
    expect(screen.getByTestId('download-error')).toHaveTextContent(
      'Unable to download model. Please check your internet connection and try again.',
    )
    expect(host.callsOf('download_model')).toEqual([])
    expect(screen.getByRole('button', { name: 'Retry' })).toBeEnabled()
    await userEvent.pointer({ keys: '[MouseLeft]', target: backdrop() })
    expect(screen.queryByRole('dialog')).toBeNull()
    await userEvent.click(screen.getByText('reopen'))
    expect(screen.getByRole('dialog', { name: 'Model Required' })).toBeInTheDocument()
  })

  it('downloads from a local source although the probe says offline', async () => {
    host = installFakeHost({ download_model: () => ({ success: true }) })
    render(<DialogHarness status={{ ...base, source_is_local: true }} connectivity={offline} />)
    await userEvent.click(screen.getByRole('button', { name: 'Download Model' }))
    expect(await screen.findByRole('dialog', { name: 'Model Ready' })).toBeInTheDocument()
    expect(host.callsOf('download_model')).toHaveLength(1)
  })

  it('names the model by its id with 0 MB after a failed status check', () => {
    host = installFakeHost({})
    render(<DialogHarness status={{ downloaded: false, display_name: 'base', size_mb: 0, error: 'x' }} />)
    expect(within(screen.getByRole('dialog')).getByText('base')).toBeInTheDocument()
    expect(screen.getByTestId('model-size')).toHaveTextContent('~0 MB')
  })
})
