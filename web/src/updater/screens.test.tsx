import { render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { describe, expect, it, vi } from 'vitest'
import { DownloadCloseConfirmModal, UpdateProgressModal, UpdatePromptModal } from './screens'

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

  it('empty notes show the fallback line', () => {
    prompt(false, { release_notes: '   ', installer_size: 0 })
    expect(screen.getByText('No release notes provided for this update.')).toBeInTheDocument()
    expect(screen.getByText('This update will download the latest installer and launch it.')).toBeInTheDocument()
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
    expect(screen.queryByRole('button', { name: 'Remind Me Later' })).toBeNull()
    expect(screen.queryByRole('button', { name: 'Skip this version' })).toBeNull()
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
  it.each([
    ['ready', 'Install and Restart', 'Retry'],
    ['error', 'Retry', 'Install and Restart'],
    ['downloading', null, 'Retry'],
  ])('phase %s', async (phase, shown, hidden) => {
    const onInstall = vi.fn()
    const onRetry = vi.fn()
    render(
      <UpdateProgressModal isOpen phase={phase} progress={40} message="msg" onClose={() => {}} onInstall={onInstall} onRetry={onRetry} />,
    )
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '40')
    expect(screen.queryByRole('button', { name: hidden })).toBeNull()
    if (shown) {
      await userEvent.click(screen.getByRole('button', { name: shown }))
      expect(phase === 'ready' ? onInstall : onRetry).toHaveBeenCalledTimes(1)
    }
  })
})

describe('close during download', () => {
  it.each([
    ['Close Anyway', 'onConfirm'],
    ['Keep Open', 'onCancel'],
  ] as const)('%s', async (label, handler) => {
    const calls = { onConfirm: vi.fn(), onCancel: vi.fn() }
    render(<DownloadCloseConfirmModal isOpen {...calls} />)
    await userEvent.click(screen.getByRole('button', { name: label }))
    expect(calls[handler]).toHaveBeenCalledTimes(1)
    expect(calls[handler === 'onConfirm' ? 'onCancel' : 'onConfirm']).not.toHaveBeenCalled()
  })
})
