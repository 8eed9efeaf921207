import { fireEvent, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest'
import type { UpdatePhase } from '../frame/updateFlow'
import { i18n, initTranslations } from '../i18n/i18n'
import { progressView } from './progressView'
import { DownloadCloseConfirmModal, UpdateDownloadIndicator, UpdateProgressModal, UpdatePromptModal } from './screens'

beforeAll(() => initTranslations('en'))
afterEach(async () => {
  await i18n.changeLanguage('en')
})

const release = (mandatory: boolean, extra: Record<string, unknown> = {}) => ({
  version: '1.6.0',
  mandatory,
  installer_size: 1610612736,
  release_notes: '  Fixes\nMore fixes  ',
  ...extra,
})

function prompt(mandatory: boolean, extra: Record<string, unknown> = {}) {
  const calls = { onClose: vi.fn(), onDownload: vi.fn(), onRemindLater: vi.fn(), onSkip: vi.fn() }
  render(<UpdatePromptModal isOpen release={release(mandatory, extra)} currentVersion="1.5.0" {...calls} />)
  return calls
}

describe('update prompt', () => {
  it('shows versions, size and trimmed notes', () => {
    prompt(false)
    expect(screen.getByText('Installer Update Available')).toBeInTheDocument()
    expect(screen.getByText('1.5.0 -> 1.6.0')).toBeInTheDocument()
    expect(screen.getByText('This update (~1.5 GB) will download the latest installer and launch it.')).toBeInTheDocument()
    expect(screen.getByTestId('release-notes').textContent).toBe('Fixes\nMore fixes')
  })

  it('empty notes show the fallback line; notes are text, not markup', () => {
    prompt(false, { release_notes: '   ', installer_size: 0 })
    expect(screen.getByText('No release notes provided for this update.')).toBeInTheDocument()
    expect(screen.getByText('This update will download the latest installer and launch it.')).toBeInTheDocument()
  })

  it('release notes with markup are shown as they are written', () => {
    prompt(false, { release_notes: '<img src=x onerror=alert(1)>' })
    expect(screen.getByTestId('release-notes').textContent).toBe('<img src=x onerror=alert(1)>')
    expect(screen.getByTestId('release-notes').querySelector('img')).toBeNull()
  })

  it('speaks the interface language', async () => {
    await i18n.changeLanguage('de')
    prompt(false)
    expect(screen.getByText('Update des Installationsprogramms verfügbar')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Installationsprogramm herunterladen' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Später erinnern' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Diese Version überspringen' })).toBeInTheDocument()
  })

  it.each([
    ['Download Installer', 'onDownload'],
    ['Remind Me Later', 'onRemindLater'],
    ['Skip this version', 'onSkip'],
  ] as const)('%s calls its action', async (label, handler) => {
    const calls = prompt(false)
    await userEvent.click(screen.getByRole('button', { name: label }))
    expect(calls[handler]).toHaveBeenCalledTimes(1)
  })

  it('a mandatory release offers only the download and ignores Escape', async () => {
    const calls = prompt(true)
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Download Installer'])
    await userEvent.keyboard('{Escape}')
    expect(calls.onClose).not.toHaveBeenCalled()
  })

  it('an ordinary release closes on Escape', async () => {
    const calls = prompt(false)
    await userEvent.keyboard('{Escape}')
    expect(calls.onClose).toHaveBeenCalledTimes(1)
  })
})

describe('progress dialog', () => {
  const sub = {
    readyM: 'Required installer downloaded. Launch now to continue.',
    ready: 'Installer download complete. Ready to launch.',
    errorM: 'Required installer failed to download. Please retry.',
    error: 'Installer update failed.',
    otherM: 'Please keep the app open until installer download finishes.',
    other: 'You can continue using the app while downloading.',
  }
  // phase, mandatory, subtitle, status line, buttons ("!" = disabled), closable
  const rows: [UpdatePhase, boolean, string, string, string[], boolean][] = [
    ['idle', false, sub.other, 'Downloading installer...', ['Continue in Background'], true],
    ['idle', true, sub.otherM, 'Downloading installer...', ['!Updating...'], false],
    ['downloading', false, sub.other, 'Downloading installer...', ['Continue in Background'], false],
    ['downloading', true, sub.otherM, 'Downloading installer...', ['!Updating...'], false],
    ['installing', false, sub.other, 'Launching installer...', ['!Updating...'], false],
    ['installing', true, sub.otherM, 'Launching installer...', ['!Updating...'], false],
    ['ready', false, sub.ready, 'Installer for 1.6.0 downloaded and verified.', ['Later', 'Launch Installer'], true],
    ['ready', true, sub.readyM, 'Installer for 1.6.0 downloaded and verified.', ['Launch Installer'], false],
    ['error', false, sub.error, 'checksum mismatch', ['Close'], true],
    ['error', true, sub.errorM, 'checksum mismatch', ['Retry Download'], false],
  ]

  function dialog(phase: UpdatePhase, mandatory: boolean, extra: { message?: string; error?: string | null } = {}) {
    const calls = {
      onClose: vi.fn(),
      onLaunch: vi.fn(),
      onRetry: vi.fn(),
      onContinueInBackground: vi.fn(),
      onOpenStore: vi.fn(),
    }
    const message = extra.message ?? (phase === 'ready' ? 'Installer for 1.6.0 downloaded and verified.' : 'Failed to download installer.')
    render(
      <UpdateProgressModal
        isOpen
        phase={phase}
        progress={41.6}
        message={message}
        error={extra.error === undefined ? 'checksum mismatch' : extra.error}
        version="1.6.0"
        mandatory={mandatory}
        storeManaged={false}
        {...calls}
      />,
    )
    return calls
  }

  it.each(rows)('%s, mandatory %s', async (phase, mandatory, subtitle, status, buttons, closable) => {
    const calls = dialog(phase, mandatory)
    expect(screen.getByText('Update 1.6.0')).toBeInTheDocument()
    expect(screen.getByText(subtitle)).toBeInTheDocument()
    expect(screen.getByTestId('update-status')).toHaveTextContent(status)
    expect(screen.getByText('Progress')).toBeInTheDocument()
    expect(screen.getByTestId('update-percent')).toHaveTextContent('42%')
    const footer = screen
      .getAllByRole('button')
      .filter((b) => b.getAttribute('data-slot') !== 'dialog-close')
      .map((b) => ((b as HTMLButtonElement).disabled ? '!' : '') + b.textContent)
    expect(footer).toEqual(buttons)
    // The cross is there only when closing is allowed.
    expect(document.querySelector('[data-slot="dialog-close"]') !== null).toBe(closable)
    await userEvent.keyboard('{Escape}')
    expect(calls.onClose).toHaveBeenCalledTimes(closable ? 1 : 0)
  })

  it.each([
    ['Launch Installer', 'ready', 'onLaunch'],
    ['Later', 'ready', 'onClose'],
    ['Continue in Background', 'downloading', 'onContinueInBackground'],
    ['Close', 'error', 'onClose'],
  ] as const)('%s calls its action', async (label, phase, handler) => {
    const calls = dialog(phase, false)
    await userEvent.click(screen.getAllByRole('button', { name: label }).at(-1)!)
    expect(calls[handler]).toHaveBeenCalledTimes(1)
  })

  it('a mandatory retry downloads again', async () => {
    const calls = dialog('error', true)
    await userEvent.click(screen.getByRole('button', { name: 'Retry Download' }))
    expect(calls.onRetry).toHaveBeenCalledTimes(1)
  })

  it.each([
    ['ready', { message: '' }, 'Installer downloaded and verified.'],
    ['error', { error: null, message: 'Failed to launch installer.' }, 'Failed to launch installer.'],
    ['error', { error: null, message: '' }, 'Failed to complete update.'],
  ] as const)('%s falls back to its own line', (phase, extra, line) => {
    dialog(phase, false, extra)
    expect(screen.getByTestId('update-status')).toHaveTextContent(line)
  })

  it('a store build points to the store', async () => {
    const onOpenStore = vi.fn()
    render(
      <UpdateProgressModal
        isOpen
        phase="idle"
        progress={0}
        message=""
        error={null}
        version="1.6.0"
        mandatory={false}
        storeManaged
        onClose={() => {}}
        onLaunch={() => {}}
        onRetry={() => {}}
        onContinueInBackground={() => {}}
        onOpenStore={onOpenStore}
      />,
    )
    expect(screen.getByText('Updates Managed by Microsoft Store')).toBeInTheDocument()
    expect(screen.getByText('Store updates are handled outside of the app.')).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Open Microsoft Store' }))
    expect(onOpenStore).toHaveBeenCalledTimes(1)
  })

  it('an unknown percent reads as 0 and a large one as 100', () => {
    expect(progressView('downloading', false, '', null).closable).toBe(false)
    const { rerender } = render(<UpdateDownloadIndicator visible version="1.6.0" progress={Number.NaN} onExpand={() => {}} />)
    expect(screen.getByTestId('update-indicator')).toHaveTextContent('0%')
    rerender(<UpdateDownloadIndicator visible version="1.6.0" progress={180} onExpand={() => {}} />)
    expect(screen.getByTestId('update-indicator')).toHaveTextContent('100%')
  })
})

describe('background indicator', () => {
  it('shows the version and percent, and expands on a click', async () => {
    const onExpand = vi.fn()
    render(<UpdateDownloadIndicator visible version="1.6.0" progress={12.5} onExpand={onExpand} />)
    const indicator = screen.getByTitle('Click to expand download details')
    expect(indicator).toHaveTextContent('Downloading v1.6.0')
    expect(indicator).toHaveTextContent('13%')
    await userEvent.click(indicator)
    expect(onExpand).toHaveBeenCalledTimes(1)
  })

  it('is absent when not shown', () => {
    render(<UpdateDownloadIndicator visible={false} version="1.6.0" progress={10} onExpand={() => {}} />)
    expect(screen.queryByTestId('update-indicator')).toBeNull()
  })
})

describe('close during download', () => {
  function confirm() {
    const calls = { onConfirm: vi.fn(), onCancel: vi.fn() }
    render(<DownloadCloseConfirmModal isOpen {...calls} />)
    return calls
  }

  it('says what closing costs, on the alert layer', () => {
    confirm()
    expect(screen.getByRole('alertdialog')).toHaveTextContent('Download in Progress')
    expect(screen.getByRole('alertdialog')).toHaveTextContent(
      "An update is currently being downloaded. If you close the app now, the download will be cancelled and you'll need to start over.",
    )
  })

  it.each([
    ['Close Anyway', 'onConfirm'],
    ['Keep Downloading', 'onCancel'],
  ] as const)('%s', async (label, handler) => {
    const calls = confirm()
    await userEvent.click(screen.getByRole('button', { name: label }))
    expect(calls[handler]).toHaveBeenCalledTimes(1)
    expect(calls[handler === 'onConfirm' ? 'onCancel' : 'onConfirm']).not.toHaveBeenCalled()
  })

  it('a press beside it keeps downloading', () => {
    const calls = confirm()
    fireEvent.pointerDown(document.querySelector('[data-slot="alert-dialog-overlay"]')!)
    expect(calls.onCancel).toHaveBeenCalled()
    expect(calls.onConfirm).not.toHaveBeenCalled()
  })

  it('speaks the interface language', async () => {
    await i18n.changeLanguage('de')
    confirm()
    expect(screen.getByRole('alertdialog').textContent).not.toContain('Keep Downloading')
  })
})
