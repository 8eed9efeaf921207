import { fireEvent, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeAll, describe, expect, it, vi } from 'vitest'
import { initTranslations } from '../i18n/i18n'
import { UnsavedChangesDialog } from './UnsavedChangesDialog'

beforeAll(async () => {
  await initTranslations('en')
})

function renderDialog() {
  const handlers = { onSave: vi.fn(), onDiscard: vi.fn(), onClose: vi.fn() }
  render(<UnsavedChangesDialog isOpen {...handlers} />)
  return handlers
}

describe('UnsavedChangesDialog', () => {
  it('shows the warning icon beside the title, the question and three buttons', () => {
    renderDialog()
    const title = screen.getByRole('heading', { name: 'Unsaved Changes' })
    expect(title).toContainElement(screen.getByTestId('unsaved-changes-icon'))
    expect(screen.getByRole('alertdialog')).toHaveTextContent(
      'You have unsaved changes in your transcript. Do you want to save them before leaving?',
    )
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancel', 'Discard', 'Save'])
  })

  it.each([
    ['Save', 'onSave'],
    ['Discard', 'onDiscard'],
    ['Cancel', 'onClose'],
  ] as const)('"%s" calls %s only', async (label, handler) => {
    const handlers = renderDialog()
    expect(screen.getByRole('alertdialog')).toHaveTextContent('Unsaved Changes')
    await userEvent.click(screen.getByRole('button', { name: label }))
    for (const [name, fn] of Object.entries(handlers)) expect(fn).toHaveBeenCalledTimes(name === handler ? 1 : 0)
  })

  it.each([
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
    ['a press beside it', () => fireEvent.pointerDown(document.querySelector('[data-slot="alert-dialog-overlay"]')!)],
  ])('%s counts as Cancel', (_name, act) => {
    const handlers = renderDialog()
    act()
    expect(handlers.onClose).toHaveBeenCalled()
    expect(handlers.onSave).not.toHaveBeenCalled()
    expect(handlers.onDiscard).not.toHaveBeenCalled()
  })
})
