import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { createRef } from 'react'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import { initTranslations } from '../i18n/i18n'
import type { TranslateDialogProps } from './slots'
import { TranscriptView, type TranscriptFile, type TranscriptViewHandle } from './TranscriptView'

const header = 'Audio File: talk.wav\nLanguage: de\n=====\n'
const transcript = `${header}
Alice [00:00:00]: Hello there.
Alice [00:00:03]: How are you?
Alice [00:00:06]: Fine thanks.
Bob [00:00:40]: Good to hear.
`
const german = `${header}
Alice [00:00:00]: Hallo.
Bob [00:00:40]: Gut.
`

const row: TranscriptFile = {
  id: 'transcription-17',
  name: 'Interview.mp3',
  created: 'Mar 7, 2025',
  duration: '00:41',
  transcriptPath: '/data/u/personal/Transcriptions/17/transcript.txt',
  transcriptionId: '17',
  audioPath: '/home/u/Interview.mp3',
  edited: false,
  translations: [],
}
const germanEntry = { languageCode: 'de', languageName: 'German', filePath: '/data/u/personal/Transcriptions/17/transcript_de.txt' }

let host: FakeHost
let files: Record<string, string>

beforeAll(() => initTranslations('en'))
beforeEach(() => {
  files = { [row.transcriptPath!]: transcript, [germanEntry.filePath]: german }
  host = installFakeHost({
    read_transcript_file: ({ filePath }) => {
      const content = files[String(filePath)]
      if (content === undefined) throw 'Failed to read transcript: No such file or directory'
      return content
    },
    write_transcript_file: ({ filePath, content }) => {
      files[String(filePath)] = String(content)
      return null
    },
    update_transcript_metadata: () => null,
    show_in_folder: () => null,
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  host.uninstall()
  vi.restoreAllMocks()
})

function renderView(file: Partial<TranscriptFile> = {}, extra: { TranslateDialog?: (p: TranslateDialogProps) => null } = {}) {
  const props = {
    onBack: vi.fn(),
    onToast: vi.fn(),
    onFileUpdated: vi.fn(),
    onDirtyChange: vi.fn(),
  }
  const ref = createRef<TranscriptViewHandle>()
  const view = render(<TranscriptView ref={ref} file={{ ...row, ...file }} {...props} {...extra} />)
  return { ...props, ref, view, user: userEvent.setup() }
}

const panel = () => screen.getByTestId('transcript-panel')
const groups = () => [...panel().querySelectorAll<HTMLElement>('[data-group]')].map((g) => g.textContent?.trim())
const loaded = () => screen.findByText('Good to hear.', { exact: false })
const button = (name: string) => screen.getByRole('button', { name })

describe('loading', () => {
  it.each<[string, Partial<TranscriptFile>, () => void, string[]]>([
    ['no path', { transcriptPath: undefined }, () => {}, ['Failed to load transcript', 'No transcript file path']],
    ['a read failure', {}, () => host.fail('read_transcript_file', 'Path is outside the storage folder'), ['Failed to load transcript', 'Path is outside the storage folder']],
    ['an empty transcript', {}, () => (files[row.transcriptPath!] = header), ['No transcript content available']],
  ])('%s', async (_, file, arrange, texts) => {
    arrange()
    renderView(file)
    for (const text of texts) expect(await screen.findByText(text)).toBeInTheDocument()
  })

  it('shows speakers, times and groups, and drops the times with the switch', async () => {
    const { user } = renderView()
    await loaded()
    expect(screen.getAllByTestId('speaker-heading').map((h) => [h.textContent, h.dataset.color])).toEqual([
      ['Alice', 'blue'],
      ['Bob', 'emerald'],
    ])
    expect(groups()).toEqual(['(00:00)Hello there.', '(00:03)How are you?', '(00:06)Fine thanks.', '(00:40)Good to hear.'])
    expect(screen.getAllByTitle('Click to jump to this timestamp')).toHaveLength(4)
    await user.click(screen.getByRole('switch', { name: 'Show Timestamps' }))
    expect(groups()).toEqual(['Hello there. How are you? Fine thanks.', 'Good to hear.'])
  })

  it('hides speakers and their rename of a file with one label', async () => {
    files[row.transcriptPath!] = `${header}\nAlice [00:00:00]: Only me.\n`
    renderView()
    await screen.findByText('Only me.', { exact: false })
    expect(screen.queryByTestId('speaker-heading')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Rename Speakers' })).toBeNull()
  })

  it('plays the row audio through the local media address, or says there is none', async () => {
    renderView()
    await loaded()
    expect(document.querySelector('audio')?.getAttribute('src')).toBe(`http://127.0.0.1:1/token/${encodeURIComponent(row.audioPath!)}`)
    expect(screen.getByTestId('play-pause')).toBeEnabled()
  })

  it('has no player source without audio', async () => {
    renderView({ audioPath: null })
    await loaded()
    expect(screen.getByText('Audio file not available')).toBeInTheDocument()
    expect(screen.getByTestId('play-pause')).toBeDisabled()
    expect(document.querySelector('audio')).toBeNull()
  })
})

describe('player', () => {
  it('jumps to a timestamp, plays, and highlights the group under the play head', async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, 'play').mockResolvedValue(undefined)
    renderView()
    await loaded()
    const audio = document.querySelector('audio')!
    await userEvent.click(within(panel()).getByText('(00:03)'))
    expect(audio.currentTime).toBe(3)
    expect(play).toHaveBeenCalledTimes(1)
    expect(panel().querySelector('[data-active]')?.textContent).toContain('How are you?')
    // Before the first start the first segment is active; past Bob's start, Bob's.
    act(() => {
      audio.currentTime = 45
      fireEvent.timeUpdate(audio)
    })
    expect(panel().querySelector('[data-active]')?.textContent).toContain('Good to hear.')
    expect(screen.getByTestId('current-time')).toHaveTextContent('00:45')
  })
})

describe('editing and saving', () => {
  const editFirstGroup = async (user: ReturnType<typeof userEvent.setup>, text: string) => {
    await user.click(panel().querySelector('[data-group]')!)
    const dialog = await screen.findByRole('dialog', { name: 'Edit 00:00 - 00:03' })
    const area = within(dialog).getByLabelText('Text')
    await user.clear(area)
    await user.type(area, text)
    await user.click(within(dialog).getByRole('button', { name: 'Done' }))
  }

  it('stages an edit, reports dirty, and saves the redistributed text', async () => {
    const { user, onDirtyChange, onToast, onFileUpdated } = renderView()
    await loaded()
    await user.click(button('Edit Transcript'))
    expect(screen.getByTestId('edit-banner')).toHaveTextContent('Edit Mode: Click on any text segment to edit it.')
    await editFirstGroup(user, 'Hello world.')
    expect(onDirtyChange.mock.calls).toEqual([[true]])
    expect(panel().querySelector('[data-edited]')?.textContent).toContain('Hello world.')
    // Translation and version switching wait until the edits are saved or dropped.
    await user.click(button('Save Changes'))
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('Transcript saved successfully'))
    expect(files[row.transcriptPath!]).toBe(
      `${header}\nAlice [00:00:00]: Hello world.\n\nAlice [00:00:03]: How are you?\n\nAlice [00:00:06]: Fine thanks.\n\nBob [00:00:40]: Good to hear.\n`,
    )
    expect(host.callsOf('update_transcript_metadata').map((c) => c.args)).toEqual([{ transcriptId: '17', updates: { edited: true } }])
    expect(onFileUpdated).toHaveBeenCalledWith('transcription-17', { edited: true })
    expect(onDirtyChange.mock.calls).toEqual([[true], [false]])
    expect(screen.getByTestId('edited-badge')).toHaveTextContent('Edited')
    expect(screen.queryByTestId('edit-banner')).toBeNull()
  })

  it('follows a move of the storage folder: staged edits stay and are saved in the new place', async () => {
    const { user, view, onToast, ...props } = renderView()
    await loaded()
    await user.click(button('Edit Transcript'))
    await editFirstGroup(user, 'Hello world.')
    const moved = '/moved/u/personal/Transcriptions/17/transcript.txt'
    files[moved] = transcript
    view.rerender(<TranscriptView file={{ ...row, transcriptPath: moved }} onToast={onToast} {...props} />)
    expect(panel().querySelector('[data-edited]')?.textContent).toContain('Hello world.')
    await user.click(button('Save Changes'))
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('Transcript saved successfully'))
    expect(host.callsOf('write_transcript_file').map((c) => c.args.filePath)).toEqual([moved])
    expect(host.callsOf('read_transcript_file')).toHaveLength(1)
  })

  it('clears the dirty state when the parsed text is restored', async () => {
    const { user, onDirtyChange } = renderView({}, {})
    await loaded()
    await user.click(button('Edit Transcript'))
    await editFirstGroup(user, 'Changed.')
    await editFirstGroup(user, 'Hello there.')
    expect(onDirtyChange.mock.calls).toEqual([[true], [false]])
    expect(panel().querySelector('[data-edited]')).toBeNull()
  })

  it('keeps edit mode and staging after a failed save, for a retry', async () => {
    host.fail('write_transcript_file', 'Failed to write file: disk full')
    const { user, onToast, onDirtyChange, ref } = renderView({}, {})
    await loaded()
    await user.click(button('Edit Transcript'))
    await editFirstGroup(user, 'Hello world.')
    let saved: boolean | undefined
    await act(async () => {
      saved = await ref.current!.saveChanges()
    })
    expect(saved).toBe(false)
    expect(onToast).toHaveBeenCalledWith('Failed to save transcript', 'error')
    expect(onDirtyChange.mock.calls).toEqual([[true]])
    expect(panel().querySelector('[data-edited]')).not.toBeNull()
    expect(button('Save Changes')).toBeEnabled()
  })

  it.each<[string, Partial<TranscriptFile>, boolean]>([
    ['nothing staged counts as saved', {}, true],
    ['a row without an item id cannot save', { transcriptionId: undefined }, false],
  ])('saveChanges: %s', async (_, file, expected) => {
    const { ref } = renderView(file)
    await loaded()
    await expect(act(() => ref.current!.saveChanges())).resolves.toBe(expected)
    expect(host.callsOf('write_transcript_file')).toHaveLength(0)
  })

  it('moves a group to another speaker and cuts the paragraph on save', async () => {
    const { user } = renderView({}, {})
    await loaded()
    await user.click(button('Edit Transcript'))
    await user.click(screen.getByText('Fine thanks.', { exact: false }))
    const dialog = await screen.findByRole('dialog', { name: 'Edit 00:06 - 00:06' })
    await user.selectOptions(within(dialog).getByLabelText('Speaker'), 'Bob')
    await user.click(within(dialog).getByRole('button', { name: 'Done' }))
    expect(screen.getAllByTestId('speaker-heading').map((h) => h.textContent)).toEqual(['Alice', 'Bob', 'Bob'])
    await user.click(button('Save Changes'))
    await waitFor(() => expect(files[row.transcriptPath!]).toContain('Bob [00:00:06]: Fine thanks.'))
    expect(files[row.transcriptPath!]).toContain('Alice [00:00:00]: Hello there.\n\nAlice [00:00:03]: How are you?\n')
  })
})

describe('renaming speakers', () => {
  const rename = async (user: ReturnType<typeof userEvent.setup>, names: Record<string, string>) => {
    await user.click(button('Rename Speakers'))
    const dialog = await screen.findByRole('dialog', { name: 'Rename Speakers' })
    for (const [old, name] of Object.entries(names)) {
      const field = within(dialog).getByLabelText(old)
      await user.clear(field)
      await user.type(field, name)
    }
    await user.click(within(dialog).getByRole('button', { name: 'Save Changes' }))
    return dialog
  }

  it('swaps two speakers in the file and on screen', async () => {
    const { user, onToast, onFileUpdated } = renderView()
    await loaded()
    await rename(user, { Alice: 'Bob', Bob: 'Alice' })
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('Speakers renamed successfully'))
    expect(files[row.transcriptPath!]).toContain('Bob [00:00:00]: Hello there.\nBob [00:00:03]')
    expect(files[row.transcriptPath!]).toContain('Alice [00:00:40]: Good to hear.')
    expect(screen.getAllByTestId('speaker-heading').map((h) => h.textContent)).toEqual(['Bob', 'Alice'])
    expect(onFileUpdated).toHaveBeenCalledWith('transcription-17', { edited: true })
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('just closes when nothing changes, and stays open after a failed write', async () => {
    const { user, onToast } = renderView()
    await loaded()
    await rename(user, { Alice: '  ' })
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(host.callsOf('write_transcript_file')).toHaveLength(0)

    host.fail('write_transcript_file', 'Failed to write file')
    await rename(user, { Alice: 'Ann' })
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('Failed to rename speakers', 'error'))
    expect(screen.getByRole('dialog', { name: 'Rename Speakers' })).toBeInTheDocument()
  })
})

describe('versions', () => {
  it('switches to a translation, and saves edits into that file only', async () => {
    const { user } = renderView({ translations: [germanEntry] })
    await loaded()
    await user.click(screen.getByTestId('version-button'))
    expect(screen.getAllByRole('menuitemradio').map((i) => [i.textContent, i.getAttribute('aria-checked')])).toEqual([
      ['Original', 'true'],
      ['German', 'false'],
    ])
    await user.click(screen.getByRole('menuitemradio', { name: 'German' }))
    await screen.findByText('Gut.', { exact: false })
    expect(screen.getByTestId('version-button')).toHaveTextContent('German')

    await user.click(button('Edit Transcript'))
    await user.click(screen.getByText('Hallo.', { exact: false }))
    const area = within(await screen.findByRole('dialog')).getByLabelText('Text')
    await user.clear(area)
    await user.type(area, 'Servus.')
    await user.click(screen.getByRole('button', { name: 'Done' }))
    expect(screen.getByTestId('version-button')).toBeDisabled()
    await user.click(button('Save Changes'))
    await waitFor(() => expect(files[germanEntry.filePath]).toContain('Alice [00:00:00]: Servus.'))
    expect(files[row.transcriptPath!]).toBe(transcript)
  })

  it.each<[string, () => void, string]>([
    ['a translation whose file cannot be read', () => delete files[germanEntry.filePath], 'Failed to load transcript version'],
    ['a translation without a file', () => (germanEntry.filePath = ''), 'Translation file not found'],
  ])('%s', async (_, arrange, toast) => {
    const path = germanEntry.filePath
    arrange()
    try {
      const { user, onToast } = renderView({ translations: [{ ...germanEntry }] })
      await loaded()
      await user.click(screen.getByTestId('version-button'))
      await user.click(screen.getByRole('menuitemradio', { name: 'German' }))
      await waitFor(() => expect(onToast).toHaveBeenCalledWith(toast, 'error'))
      expect(screen.getByText('Good to hear.', { exact: false })).toBeInTheDocument()
    } finally {
      germanEntry.filePath = path
    }
  })

  it('translates through the dialog, records the translation and shows it', async () => {
    let dialog: TranslateDialogProps | undefined
    const TranslateDialog = (p: TranslateDialogProps) => {
      dialog = p
      return null
    }
    host.handle('translate_transcript', () => ({
      success: true, translated_file_path: germanEntry.filePath, target_language_code: 'de', target_language_name: null,
    }))
    const { user, onToast, onFileUpdated } = renderView({ translations: [] }, { TranslateDialog })
    await loaded()
    expect(dialog?.sourceLanguage).toBe('de')
    await user.click(screen.getByRole('button', { name: /Translate/ }))
    expect(dialog?.isOpen).toBe(true)
    await act(async () => dialog!.onTranslate('de', 'German', 'en'))
    await screen.findByText('Gut.', { exact: false })
    expect(host.callsOf('translate_transcript')[0].args).toEqual({
      transcriptPath: row.transcriptPath, transcriptionId: '17', fromCode: 'en', toCode: 'de', toName: 'German',
    })
    expect(onFileUpdated).toHaveBeenCalledWith('transcription-17', { translations: [germanEntry] })
    expect(onToast).toHaveBeenCalledWith('Translated to German successfully!')
    expect(screen.getByTestId('version-button')).toHaveTextContent('German')
  })

  it.each<[string, unknown, string]>([
    ['the result error', { success: false, error: 'Language package en->xx not installed' }, 'Language package en->xx not installed'],
    ['a result without a path', { success: true }, 'Translation failed'],
  ])('a failed translation toasts %s', async (_, result, toast) => {
    let dialog: TranslateDialogProps | undefined
    host.answer('translate_transcript', result)
    const { onToast } = renderView({}, { TranslateDialog: (p) => ((dialog = p), null) })
    await loaded()
    await act(async () => dialog!.onTranslate('xx', 'Xish', 'en'))
    expect(onToast).toHaveBeenCalledWith(toast, 'error')
    expect(screen.queryByTestId('translating-overlay')).toBeNull()
  })
})

describe('exports', () => {
  it.each<[string, string | null, string | null, [string, string?] | null]>([
    ['saved', '/home/u/Interview.txt', null, ['Exported as TXT']],
    ['cancelled', null, null, null],
    ['a failed write', '/home/u/Interview.txt', 'Failed to write file: permission denied', ['Failed to export file', 'error']],
  ])('TXT %s', async (_, chosen, writeError, toast) => {
    host.answer('plugin:dialog|save', chosen)
    if (writeError) host.fail('save_binary_file', writeError)
    else host.answer('save_binary_file', null)
    const { user, onToast } = renderView()
    await loaded()
    await user.click(button('Download TXT'))
    await waitFor(() => expect(host.callsOf('plugin:dialog|save')).toHaveLength(1))
    expect(host.callsOf('plugin:dialog|save')[0].args).toEqual({
      options: { defaultPath: 'Interview.txt', filters: [{ name: 'Export File', extensions: ['txt'] }] },
    })
    if (toast) await waitFor(() => expect(onToast).toHaveBeenCalledWith(...toast))
    else {
      await act(() => new Promise((r) => setTimeout(r, 0)))
      expect(onToast).not.toHaveBeenCalled()
      expect(host.callsOf('save_binary_file')).toHaveLength(0)
    }
    if (chosen && !writeError) {
      const bytes = host.callsOf('save_binary_file')[0].args.content as number[]
      expect(new TextDecoder().decode(new Uint8Array(bytes))).toContain('Alice\n(00:00) Hello there. (00:03) How are you?')
    }
  })

  it('writes the parsed paragraphs, not the staged edits', async () => {
    host.answer('plugin:dialog|save', '/home/u/Interview.srt')
    host.answer('save_binary_file', null)
    const { user, onToast } = renderView()
    await loaded()
    await user.click(button('Edit Transcript'))
    await user.click(screen.getByText('Hello there.', { exact: false }))
    const area = within(await screen.findByRole('dialog')).getByLabelText('Text')
    await user.clear(area)
    await user.type(area, 'Unsaved.')
    await user.click(screen.getByRole('button', { name: 'Done' }))
    await user.click(button('Download SRT'))
    await waitFor(() => expect(onToast).toHaveBeenCalledWith('Exported as SRT'))
    const bytes = host.callsOf('save_binary_file')[0].args.content as number[]
    const srt = new TextDecoder().decode(new Uint8Array(bytes))
    expect(srt.startsWith('1\n00:00:00,000 --> 00:00:03,000\nHello there.\n')).toBe(true)
    expect(srt).not.toContain('Unsaved.')
  })

  it('opens the folder of the transcript and only logs a failure', async () => {
    host.fail('show_in_folder', 'No file manager')
    const { user, onToast } = renderView()
    await loaded()
    await user.click(button('Show Files'))
    await waitFor(() => expect(host.callsOf('show_in_folder').map((c) => c.args)).toEqual([{ path: row.transcriptPath }]))
    expect(onToast).not.toHaveBeenCalled()
  })
})
