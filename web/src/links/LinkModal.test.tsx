import { act, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { useState } from 'react'
import type { DownloadState } from '../frame/linkDownload'
import { idleDownload } from '../frame/linkDownload'
import { initTranslations } from '../i18n/i18n'
import { CloudModal } from './CloudModal'
import type { LinkHost } from './LinkModal'
import { YouTubeModal } from './YouTubeModal'

beforeAll(() => initTranslations('en'))

const downloaded = { downloaded: true, display_name: 'Rapid', size_mb: 142, model_path: '/m/base.bin' }
const link = 'https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3'

// Stands in for the frame: it owns the download state and lets a test report progress.
let report: (state: Partial<DownloadState>) => void
let finish: (answer: unknown) => Promise<void>
function Harness({ kind, host, device, onImport }: { kind: 'youtube' | 'cloud'; host: LinkHost; device: 'gpu' | 'cpu'; onImport: (...args: unknown[]) => void }) {
  const [state, setState] = useState<DownloadState>(idleDownload)
  report = (change) => act(() => setState((s) => ({ ...s, ...change })))
  const onStartDownload = (url: string) => {
    setState({ isDownloading: true, downloadProgress: 0, downloadMessage: 'Starting download...' })
    started.push(url)
    return new Promise<unknown>((resolve) => {
      finish = (answer) =>
        act(async () => {
          setState((s) => ({ ...s, isDownloading: false }))
          resolve(answer)
        })
    })
  }
  const Modal = kind === 'youtube' ? YouTubeModal : CloudModal
  return <Modal isOpen onClose={() => {}} onStartDownload={onStartDownload} onImport={onImport} host={host} computeDevice={device} {...state} />
}

let started: string[]
function setup(kind: 'youtube' | 'cloud', host: Partial<LinkHost> = {}, device: 'gpu' | 'cpu' = 'gpu') {
  started = []
  const onImport = vi.fn()
  const full: LinkHost = { readClipboardText: async () => link, checkModelStatus: async () => downloaded, ...host }
  render(<Harness kind={kind} host={full} device={device} onImport={onImport} />)
  return onImport
}
const field = () => screen.getByRole('textbox')
const button = (name: string | RegExp) => screen.getByRole('button', { name })

describe('link import dialog', () => {
  it('keeps the download button off until the link passes the rule', async () => {
    setup('youtube')
    expect(button('Download Audio')).toBeDisabled()
    await userEvent.type(field(), 'https://youtu.be/short')
    expect(screen.getByText('Please enter a valid YouTube URL')).toBeInTheDocument()
    expect(button('Download Audio')).toBeDisabled()
  })

  it('downloads with progress, then imports the fetched file with the chosen options', async () => {
    const onImport = setup('youtube')
    await userEvent.type(field(), `  ${link} `)
    await userEvent.click(button('Download Audio'))
    expect(started).toEqual([link])
    expect(screen.getByText('Preparing download...')).toBeInTheDocument()
    expect(button('Paste from clipboard')).toBeDisabled()
    expect(button('Start Transcription')).toBeDisabled()

    report({ downloadProgress: 33, downloadMessage: '' })
    expect(screen.getByText('Downloading...')).toBeInTheDocument()
    expect(screen.getByTestId('download-percent')).toHaveTextContent('33%')
    report({ downloadProgress: 78, downloadMessage: 'Fetching audio' })
    expect(screen.getByText('Fetching audio')).toBeInTheDocument()
    expect(screen.getByTestId('download-percent')).toHaveTextContent('78%')

    await finish({ success: true, filePath: '/lib/id1/audio.m4a', transcriptionId: 'id1' })
    expect(screen.getByTestId('fetched-file')).toHaveTextContent('YouTube Audio')
    expect(screen.getByTestId('fetched-file')).toHaveTextContent('Ready to transcribe')
    expect(field()).toBeDisabled()

    await userEvent.selectOptions(screen.getByRole('combobox', { name: '1. Language' }), 'de')
    await userEvent.click(screen.getByRole('checkbox'))
    await userEvent.clear(screen.getByRole('spinbutton'))
    await userEvent.click(button('Start Transcription'))
    await vi.waitFor(() => expect(onImport).toHaveBeenCalledTimes(1))
    expect(onImport).toHaveBeenCalledWith('YouTube Audio', '/lib/id1/audio.m4a', 'id1', {
      audio_path: '/lib/id1/audio.m4a',
      language: 'de',
      model: 'base',
      enable_diarization: true,
      num_speakers: 1,
      diarization_mode: 'fast',
    })
  })

  it.each([
    ['youtube', { success: false, error: 'No active user. Please log in first.' }, 'No active user. Please log in first.'],
    ['youtube', { success: false }, 'Failed to download video'],
    ['cloud', { success: true, file_path: '/x.m4a' }, 'Download failed. Make sure the link is public and accessible.'],
  ] as const)('%s answer %j shows its error', async (kind, answer, text) => {
    const onImport = setup(kind)
    await userEvent.type(field(), kind === 'youtube' ? link : 'https://drive.example/f')
    await userEvent.click(button(kind === 'youtube' ? 'Download Audio' : 'Import File'))
    await finish(answer)
    expect(screen.getByRole('alert')).toHaveTextContent(text)
    expect(screen.queryByTestId('fetched-file')).toBeNull()
    expect(button('Start Transcription')).toBeDisabled()
    expect(onImport).not.toHaveBeenCalled()
  })

  it('cloud: reads its own field names and shows its progress text', async () => {
    const onImport = setup('cloud')
    expect(screen.getByText('Supported: Google Drive, Dropbox, OneDrive, Facebook, X, etc.')).toBeInTheDocument()
    await userEvent.type(field(), 'https://drive.example/f')
    await userEvent.click(button('Import File'))
    report({ downloadProgress: 10, downloadMessage: '' })
    expect(screen.getByText('Processing...')).toBeInTheDocument()
    await finish({ success: true, file_path: '/lib/id2/a.m4a', video_title: 'Clip', transcription_id: 'id2' })
    await userEvent.click(button('Start Transcription'))
    await vi.waitFor(() => expect(onImport).toHaveBeenCalledWith('Clip', '/lib/id2/a.m4a', 'id2', expect.objectContaining({ model: 'base' })))
  })

  it.each([
    ['a readable clipboard fills the field', async () => link, null],
    ['a failed read shows the clipboard error', async () => Promise.reject(new Error('denied')), 'Could not access clipboard'],
  ])('%s', async (_name, readClipboardText, error) => {
    setup('youtube', { readClipboardText })
    await userEvent.click(button('Paste from clipboard'))
    if (error === null) {
      await vi.waitFor(() => expect(field()).toHaveValue(link))
      expect(screen.queryByRole('alert')).toBeNull()
      expect(button('Download Audio')).toBeEnabled()
    } else {
      await vi.waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent(error))
      expect(field()).toHaveValue('')
    }
  })

  it('clearing the fetched file empties the link and allows a new download', async () => {
    setup('youtube')
    await userEvent.type(field(), link)
    await userEvent.click(button('Download Audio'))
    await finish({ success: true, filePath: '/a.m4a', videoTitle: 'Talk', transcriptionId: 'id1' })
    await userEvent.click(button('Clear and start new download'))
    expect(field()).toHaveValue('')
    expect(field()).toBeEnabled()
    expect(button('Start Transcription')).toBeDisabled()
  })

  it('a model not on disk opens the model download instead of importing', async () => {
    const onImport = setup('youtube', { checkModelStatus: async () => ({ ...downloaded, downloaded: false }) })
    await userEvent.type(field(), link)
    await userEvent.click(button('Download Audio'))
    await finish({ success: true, filePath: '/a.m4a', transcriptionId: 'id1' })
    await userEvent.click(button('Start Transcription'))
    await vi.waitFor(() => expect(screen.getByTestId('model-download-dialog')).toBeInTheDocument())
    expect(onImport).not.toHaveBeenCalled()
  })

  it('on the processor a slow model asks first; Cancel keeps the fetched file', async () => {
    const onImport = setup('youtube', {}, 'cpu')
    await userEvent.type(field(), link)
    await userEvent.click(button('Download Audio'))
    await finish({ success: true, filePath: '/a.m4a', transcriptionId: 'id1' })
    await userEvent.selectOptions(screen.getByRole('combobox', { name: /2\. Choose Model/ }), 'fast2')
    await userEvent.click(button('Start Transcription'))
    await vi.waitFor(() => expect(screen.getByRole('alertdialog')).toBeInTheDocument())
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    await vi.waitFor(() => expect(screen.queryByRole('alertdialog')).toBeNull())
    expect(onImport).not.toHaveBeenCalled()
    expect(screen.getByTestId('fetched-file')).toBeInTheDocument()
  })
})
