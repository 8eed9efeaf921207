import { act, cleanup, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { DictationResult, Note } from '../bridge/types'
import { initTranslations } from '../i18n/i18n'
import { VoiceNoteView } from './VoiceNoteView'

beforeAll(() => initTranslations('en'))

const note = (id: string, content: string, model = 'base'): Note => ({
  id,
  content,
  created: 'Mar 05, 2025 at 02:07 PM',
  audioPath: null,
  model,
})

let host: FakeHost
let finishDictation: (result: DictationResult) => void
let saved: Note[]
beforeEach(() => {
  saved = []
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'log').mockImplementation(() => {})
  host = installFakeHost({
    list_notes: (args) => (args.workspaceId === 'personal' ? [note('1741183620000', 'An older note')] : []),
    start_dictation: () =>
      new Promise<DictationResult>((resolve) => {
        finishDictation = resolve
      }),
    cancel_dictation: () => true,
    save_note: (args) => {
      const made = note(String(1741183620001 + saved.length), String(args.content), String(args.model))
      saved.push(made)
      return made
    },
    delete_note: () => null,
    'plugin:clipboard-manager|write_text': () => null,
  })
})
afterEach(() => {
  cleanup()
  host.uninstall()
  vi.restoreAllMocks()
})

function page(workspace: string | null = 'personal') {
  const onToast = vi.fn()
  const sendSupportTicket = vi.fn(async () => {})
  const shown = (id: string | null) => (
    <VoiceNoteView activeWorkspaceId={id} onToast={onToast} support={{ sendSupportTicket }} />
  )
  const view = render(shown(workspace))
  return { onToast, sendSupportTicket, view, shown, user: userEvent.setup() }
}

const box = () => screen.getByTestId('dictation-box') as HTMLTextAreaElement
const status = () => screen.getByTestId('dictation-status').textContent
const cards = () => screen.queryAllByTestId('note-card')
const listening = () => waitFor(() => expect(host.listenerCount('dictation-text')).toBe(1))

async function speak(lines: [number, string][]) {
  await act(async () => {
    host.emit('dictation-status', { status: 'listening', message: 'Listening...' })
    for (const [lineNumber, text] of lines) host.emit('dictation-text', { lineNumber, text })
  })
}

describe('VoiceNoteView', () => {
  it('lists the workspace notes, and the empty state for another one', async () => {
    const { view, shown } = page()
    expect(await screen.findByText('An older note')).toBeInTheDocument()
    expect(within(cards()[0]).getByTestId('note-model')).toHaveTextContent('Rapid')
    expect(screen.getByText('Mar 05, 2025 at 02:07 PM')).toBeInTheDocument()

    view.rerender(shown('work'))
    expect(await screen.findByText('No notes yet.')).toBeInTheDocument()
    expect(screen.getByText('Click the mic above to start.')).toBeInTheDocument()
    expect(host.callsOf('list_notes').map((c) => c.args.workspaceId)).toEqual(['personal', 'work'])

    view.rerender(shown(null))
    expect(host.callsOf('list_notes')).toHaveLength(2)
  })

  it('dictates live, stops on Enter, and saves the text with its recording', async () => {
    const { user } = page()
    await listening()
    await user.click(screen.getByTestId('dictation-start'))
    expect(host.callsOf('start_dictation')[0].args).toEqual({ model: 'base' })
    expect(screen.getByTestId('dictation-spinner')).toBeInTheDocument()
    expect(status()).toBe('Initializing...')

    await speak([
      [0, 'Hello'],
      [0, 'Hello world.'],
      [1, 'Second line'],
    ])
    expect(box().value).toBe('Hello world.\nSecond line')
    expect(box().readOnly).toBe(true)
    expect(screen.getByTestId('level-bars')).toHaveAttribute('data-active', 'true')

    // Enter while listening stops and never saves.
    box().focus()
    await user.keyboard('{Enter}')
    expect(host.callsOf('cancel_dictation')).toHaveLength(1)
    expect(host.callsOf('save_note')).toHaveLength(0)
    expect(status()).toBe('Finalizing transcription...')
    expect(screen.getByTestId('dictation-spinner')).toBeInTheDocument()

    await act(async () => finishDictation({ success: true, text: 'ignored', error: null, audio_path: '/v/1_audio.wav' }))
    expect(screen.getByTestId('dictation-start')).toBeInTheDocument()
    expect(box().value).toBe('Hello world.\nSecond line')

    await user.type(box(), '  ')
    await user.keyboard('{Enter}')
    expect(host.callsOf('save_note')[0].args).toEqual({
      content: 'Hello world.\nSecond line',
      audioPath: '/v/1_audio.wav',
      model: 'base',
    })
    await waitFor(() => expect(cards()).toHaveLength(2))
    expect(within(cards()[0]).getByTestId('note-content')).toHaveTextContent('Hello world.')
    expect(box().value).toBe('')
    expect(status()).toBe('Note saved!')

    // The recording went with that note: typed text saves without one.
    await user.type(box(), 'by hand{Shift>}{Enter}{/Shift}second')
    expect(box().value).toBe('by hand\nsecond')
    await user.keyboard('{Enter}')
    expect(host.callsOf('save_note')[1].args).toMatchObject({ content: 'by hand\nsecond', audioPath: null })
  })

  it('keeps the live text of a failed dictation, which saves without audio', async () => {
    const { user } = page()
    await listening()
    await user.click(screen.getByTestId('dictation-start'))
    await speak([[3, 'far line']])
    expect(box().value).toBe('far line')
    await act(async () => finishDictation({ success: false, error: 'Microphone capture failed' }))
    expect(status()).toBe('Error: Microphone capture failed')
    expect(box().readOnly).toBe(false)
    box().focus()
    await user.keyboard('{Enter}')
    expect(host.callsOf('save_note')[0].args).toMatchObject({ content: 'far line', audioPath: null })
  })

  it('ends the busy state when the recording answers before the stop does', async () => {
    const { user } = page()
    await listening()
    await user.click(screen.getByTestId('dictation-start'))
    await speak([[0, 'quick']])
    host.handle('cancel_dictation', async () => {
      finishDictation({ success: true, text: 'quick', error: null, audio_path: '/v/3_audio.wav' })
      await new Promise((resolve) => setTimeout(resolve, 20))
      return true
    })
    await user.click(screen.getByTestId('dictation-stop'))
    await waitFor(() => expect(host.callsOf('cancel_dictation')).toHaveLength(1))
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)))
    expect(screen.getByTestId('dictation-start')).toBeInTheDocument()
    expect(box().readOnly).toBe(false)
  })

  it('does nothing on Enter with blank text', async () => {
    const { user } = page()
    await user.type(box(), '   {Enter}')
    expect(host.callsOf('save_note')).toHaveLength(0)
  })

  it('follows the status events', async () => {
    page()
    await listening()
    const events: [string, string][] = [
      ['loading', 'dictation-spinner'],
      ['ready', 'dictation-start'],
      ['listening', 'dictation-stop'],
      ['finalizing', 'dictation-spinner'],
      ['complete', 'dictation-start'],
    ]
    for (const [status, shown] of events) {
      await act(async () => host.emit('dictation-status', { status, message: `now ${status}` }))
      expect(screen.getByTestId(shown)).toBeInTheDocument()
      expect(screen.getByTestId('dictation-status')).toHaveTextContent(`now ${status}`)
    }
  })

  it('copies the box and a card to the clipboard, trimmed', async () => {
    const { user } = page()
    await screen.findByText('An older note')
    await user.type(box(), '  to copy  ')
    await user.click(screen.getByTestId('box-copy'))
    await user.click(within(cards()[0]).getByTitle('Copy'))
    expect(host.callsOf('plugin:clipboard-manager|write_text').map((c) => c.args.text)).toEqual([
      'to copy',
      'An older note',
    ])
    expect(status()).toBe('Copied!')
  })

  it('clears the box and forgets the recording', async () => {
    const { user } = page()
    await listening()
    await user.click(screen.getByTestId('dictation-start'))
    await speak([[0, 'spoken']])
    await act(async () => finishDictation({ success: true, text: 'spoken', error: null, audio_path: '/v/2_audio.wav' }))
    await user.click(screen.getByTestId('box-clear'))
    expect(box().value).toBe('')
    await user.type(box(), 'new{Enter}')
    expect(host.callsOf('save_note')[0].args).toMatchObject({ audioPath: null })
  })

  it('removes a card only when the host deleted it', async () => {
    const { user } = page()
    await screen.findByText('An older note')
    host.fail('delete_note', 'Failed to delete note: busy')
    await user.click(within(cards()[0]).getByTitle('Delete'))
    expect(cards()).toHaveLength(1)
    host.answer('delete_note', null)
    await user.click(within(cards()[0]).getByTitle('Delete'))
    await waitFor(() => expect(cards()).toHaveLength(0))
    expect(host.callsOf('delete_note').map((c) => c.args.noteId)).toEqual(['1741183620000', '1741183620000'])
  })

  it('sends the chosen model and badges each note by its model', async () => {
    host.answer('list_notes', [note('3', 'c', 'fast2'), note('2', 'b', 'small'), note('1', 'a', 'large-v9')])
    const { user } = page()
    await waitFor(() => expect(cards()).toHaveLength(3))
    expect(screen.getAllByTestId('note-model').map((b) => [b.textContent, b.className.includes('bg-blue')])).toEqual([
      ['Precision', false],
      ['Standard', false],
      ['Standard', true],
    ])

    await user.click(screen.getByTestId('model-button'))
    expect(screen.getByRole('option', { name: 'Rapid' })).toHaveAttribute('aria-selected', 'true')
    await user.click(screen.getByRole('option', { name: 'Precision' }))
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument()
    expect(screen.getByTestId('model-button')).toHaveTextContent('Precision')

    // A press outside closes the menu without a choice.
    await user.click(screen.getByTestId('model-button'))
    await user.click(box())
    expect(screen.queryByRole('listbox')).not.toBeInTheDocument()

    await user.click(screen.getByTestId('dictation-start'))
    expect(host.callsOf('start_dictation')[0].args).toEqual({ model: 'fast2' })
    expect(screen.getByTestId('model-button')).toBeDisabled()
  })

  it('sends a support ticket through the frame', async () => {
    const { user, onToast, sendSupportTicket } = page()
    await user.click(screen.getByRole('button', { name: 'Support' }))
    const dialog = screen.getByRole('dialog', { name: 'Get Support' })
    await user.type(within(dialog).getByRole('textbox'), 'The mic is silent')
    await user.click(within(dialog).getByRole('button', { name: 'Submit' }))
    expect(sendSupportTicket).toHaveBeenCalledWith('issue', 'The mic is silent')
    expect(onToast).toHaveBeenCalledWith('Support ticket sent successfully', 'success')
  })

  it('stops listening to the recorder when it goes', async () => {
    const { view } = page()
    await listening()
    expect(host.listenerCount('dictation-status')).toBe(1)
    view.unmount()
    await waitFor(() => expect(host.listenerCount('dictation-status')).toBe(0))
    expect(host.listenerCount('dictation-text')).toBe(0)
  })
})
