import { act, fireEvent, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { createRef, useEffect } from 'react'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { SubtitleSegmentData } from '../bridge/types'
import { initTranslations } from '../i18n/i18n'
import type { SubtitleRow } from '../queue/records'
import type { TranslateDialogProps } from '../transcript/slots'
import { SubtitleEditor, type SubtitleEditorHandle } from './SubtitleEditor'

beforeAll(() => initTranslations('en'))

const folder = '/data/u/personal/Subtitles/1741392000001'
const project: SubtitleRow = {
  id: '1741392000001',
  name: 'Interview',
  created: 'Mar 07, 2025',
  status: 'completed',
  videoPath: `${folder}/Interview.mkv`,
  subtitlePath: `${folder}/subtitles.json`,
  duration: '00:10',
  model: 'small',
  translations: [{ languageCode: 'de', languageName: 'German', filePath: `${folder}/subtitles_de.json` }],
}
const segment = (id: string, start: number, end: number, text: string): SubtitleSegmentData => ({ id, start_time: start, end_time: end, text })

let host: FakeHost
let files: Record<string, SubtitleSegmentData[]>
beforeEach(() => {
  files = {
    [project.subtitlePath!]: [segment('1', 0, 2, 'Hello there'), segment('2', 2, 4, 'How are you')],
    [`${folder}/subtitles_de.json`]: [segment('1', 0, 2, 'Hallo'), segment('2', 2, 4, 'Wie geht es')],
  }
  host = installFakeHost({
    load_subtitles: ({ subtitlePath }) => {
      const lines = files[String(subtitlePath)]
      if (!lines) throw 'Failed to read subtitle file: No such file or directory'
      return lines
    },
    save_subtitles: ({ subtitlePath, segments }) => {
      files[String(subtitlePath)] = segments as SubtitleSegmentData[]
      return true
    },
    show_in_folder: () => null,
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  host.uninstall()
  vi.restoreAllMocks()
})

function renderEditor(extra: Partial<Parameters<typeof SubtitleEditor>[0]> = {}) {
  const props = {
    onBack: vi.fn(),
    onToast: vi.fn(),
    onDirtyChange: vi.fn(),
    guardUnsavedChanges: vi.fn((action: () => void) => action()),
  }
  const ref = createRef<SubtitleEditorHandle>()
  const view = render(<SubtitleEditor ref={ref} project={project} {...props} {...extra} />)
  return { ...props, ref, view, user: userEvent.setup() }
}

const texts = () => screen.getAllByTestId('line-text').map((area) => (area as HTMLTextAreaElement).value)
const timeFields = () => screen.getAllByTestId('time-field') as HTMLInputElement[]
const badge = () => screen.getByTestId('dirty-badge').textContent

async function opened() {
  await screen.findAllByTestId('subtitle-line')
}

async function typeTime(user: ReturnType<typeof userEvent.setup>, field: HTMLInputElement, text: string) {
  await user.click(field)
  await user.clear(field)
  await user.type(field, `${text}{Enter}`)
}

describe('opening', () => {
  it('shows the lines, the footer and the video served by the host', async () => {
    const editor = renderEditor()
    await opened()
    expect(texts()).toEqual(['Hello there', 'How are you'])
    expect(timeFields().map((f) => f.value)).toEqual(['00:00.00', '00:02.00', '00:02.00', '00:04.00'])
    expect(screen.getByTestId('project-title')).toHaveTextContent('Project: Interview')
    expect(screen.getByTestId('model-label')).toHaveTextContent('MODEL: Standard (Local)')
    expect(screen.getByTestId('segment-count')).toHaveTextContent('2 segments')
    expect(screen.getByTestId('video-format')).toHaveTextContent('MKV')
    expect(screen.getByTestId('subtitle-video')).toHaveAttribute('src', `http://127.0.0.1:1/token/${encodeURIComponent(project.videoPath!)}`)
    expect(badge()).toBe('SAVED')
    expect(editor.onDirtyChange).toHaveBeenCalledWith(false)
    await editor.user.click(screen.getByRole('button', { name: 'Show Files' }))
    expect(host.callsOf('show_in_folder')[0].args).toEqual({ path: project.subtitlePath })
  })

  it('shows an unreadable file as no subtitles and a missing video by its path', async () => {
    host.fail('load_subtitles', 'Failed to read subtitle file: No such file or directory')
    render(<SubtitleEditor project={{ ...project, videoPath: undefined }} onBack={vi.fn()} onToast={vi.fn()} onDirtyChange={vi.fn()} guardUnsavedChanges={(a) => a()} />)
    expect(await screen.findByText('No subtitles found')).toBeInTheDocument()
    expect(screen.getByTestId('no-video')).toHaveTextContent('No video availablePath: undefined')
  })
})

describe('editing and saving', () => {
  it('reads a lone number as seconds, marks the editor dirty and saves the lines', async () => {
    const editor = renderEditor()
    await opened()
    await typeTime(editor.user, timeFields()[1], '2.5')
    expect(timeFields()[1].value).toBe('00:02.50')
    await typeTime(editor.user, timeFields()[2], '00:03,25')
    await editor.user.type(screen.getAllByTestId('line-text')[0], '!')
    expect(badge()).toBe('UNSAVED')
    expect(editor.onDirtyChange).toHaveBeenLastCalledWith(true)
    await editor.user.click(screen.getByTestId('save-button'))
    await vi.waitFor(() => expect(badge()).toBe('SAVED'))
    expect(files[project.subtitlePath!]).toEqual([segment('1', 0, 2.5, 'Hello there!'), segment('2', 3.25, 4, 'How are you')])
    expect(editor.onToast).toHaveBeenLastCalledWith('Subtitles saved successfully')
    expect(screen.getByTestId('save-button')).toHaveTextContent('Saved')
    expect(screen.getByTestId('save-button')).toBeDisabled()
  })

  it('drops a time it cannot read and keeps an untouched field as it was', async () => {
    const editor = renderEditor()
    await opened()
    await typeTime(editor.user, timeFields()[0], 'ab:cd')
    expect(timeFields()[0].value).toBe('00:00.00')
    await editor.user.click(timeFields()[3])
    await editor.user.tab()
    expect(badge()).toBe('SAVED')
  })

  it('stays dirty when the save fails, and tells the guard', async () => {
    host.answer('save_subtitles', false)
    const editor = renderEditor()
    await opened()
    await editor.user.type(screen.getAllByTestId('line-text')[1], '?')
    let saved: boolean | undefined
    await act(async () => {
      saved = await editor.ref.current!.saveChanges()
    })
    expect(saved).toBe(false)
    expect(editor.onToast).toHaveBeenLastCalledWith('Failed to save subtitles', 'error')
    expect(badge()).toBe('UNSAVED')
    expect(screen.getByTestId('save-button')).toBeEnabled()
  })
})

describe('versions', () => {
  async function choose(user: ReturnType<typeof userEvent.setup>, name: string) {
    await user.click(screen.getByTestId('version-button'))
    await user.click(screen.getByRole('menuitemradio', { name }))
  }

  it('switches only through the unsaved-changes guard, and saves a translation into its own file', async () => {
    let pending: (() => void) | null = null
    const editor = renderEditor({ guardUnsavedChanges: vi.fn((action: () => void) => void (pending = action)) })
    await opened()
    await editor.user.type(screen.getAllByTestId('line-text')[0], '!')
    await choose(editor.user, 'German')
    // The guard holds the switch while it asks; the edits are still on screen.
    expect(texts()).toEqual(['Hello there!', 'How are you'])
    await act(async () => pending!())
    await vi.waitFor(() => expect(texts()).toEqual(['Hallo', 'Wie geht es']))
    expect(screen.getByTestId('version-button')).toHaveTextContent('German')
    expect(badge()).toBe('SAVED')

    await editor.user.type(screen.getAllByTestId('line-text')[1], '?')
    await editor.user.click(screen.getByTestId('save-button'))
    await vi.waitFor(() => expect(files[`${folder}/subtitles_de.json`][1].text).toBe('Wie geht es?'))
    expect(files[project.subtitlePath!][0].text).toBe('Hello there')
  })

  it('after the guard saved, the version chosen shows what was saved', async () => {
    // As the frame's dialog does on "Save": save through the handle, then run the action.
    let editor: ReturnType<typeof renderEditor>
    const guard = vi.fn(async (action: () => void) => {
      await editor.ref.current!.saveChanges()
      action()
    })
    editor = renderEditor({ guardUnsavedChanges: (action) => void guard(action) })
    await opened()
    await editor.user.type(screen.getAllByTestId('line-text')[0], '!')
    await choose(editor.user, 'Original')
    await vi.waitFor(() => expect(badge()).toBe('SAVED'))
    expect(texts()).toEqual(['Hello there!', 'How are you'])
    expect(files[project.subtitlePath!][0].text).toBe('Hello there!')
  })

  it('shows the lines last saved when going back to the original', async () => {
    const editor = renderEditor()
    await opened()
    await editor.user.type(screen.getAllByTestId('line-text')[0], '!')
    await editor.user.click(screen.getByTestId('save-button'))
    await vi.waitFor(() => expect(badge()).toBe('SAVED'))
    await choose(editor.user, 'German')
    await vi.waitFor(() => expect(texts()[0]).toBe('Hallo'))
    await choose(editor.user, 'Original')
    await vi.waitFor(() => expect(texts()).toEqual(['Hello there!', 'How are you']))
  })
})

describe('translating', () => {
  // The translation dialog at its prop: answers French as soon as it is opened.
  function AnswersFrench({ isOpen, onTranslate }: TranslateDialogProps) {
    useEffect(() => {
      if (isOpen) onTranslate('fr', 'French', 'en')
    }, [isOpen, onTranslate])
    return null
  }

  it('is not offered without the translation dialog', async () => {
    renderEditor()
    await opened()
    expect(screen.getByTestId('translate-button')).toBeDisabled()
  })

  it('drops the edits the guard discarded before the dialog opens', async () => {
    function Marker({ isOpen }: TranslateDialogProps) {
      return isOpen ? <div data-testid="translate-dialog" /> : null
    }
    // "Discard": the frame forgets the edits and runs the action.
    const editor = renderEditor({ TranslateDialog: Marker })
    await opened()
    await editor.user.type(screen.getAllByTestId('line-text')[0], '!')
    await editor.user.click(screen.getByTestId('translate-button'))
    expect(await screen.findByTestId('translate-dialog')).toBeInTheDocument()
    expect(texts()).toEqual(['Hello there', 'How are you'])
    expect(badge()).toBe('SAVED')
    expect(host.callsOf('save_subtitles')).toHaveLength(0)
  })

  it('asks the guard first, translates the project folder and shows the new version', async () => {
    files[`${folder}/subtitles_fr.json`] = [segment('1', 0, 2, 'Bonjour')]
    host.handle('translate_subtitles', () => ({
      success: true,
      translated_file_path: `${folder}/subtitles_fr.json`,
      target_language_code: 'fr',
      target_language_name: 'French',
    }))
    const editor = renderEditor({ TranslateDialog: AnswersFrench })
    await opened()
    await editor.user.click(screen.getByTestId('translate-button'))
    expect(editor.guardUnsavedChanges).toHaveBeenCalled()
    await vi.waitFor(() => expect(texts()).toEqual(['Bonjour']))
    expect(host.callsOf('translate_subtitles')[0].args).toEqual({
      subtitlePath: project.subtitlePath,
      subtitleId: '1741392000001',
      fromCode: 'en',
      toCode: 'fr',
      toName: 'French',
    })
    expect(editor.onToast).toHaveBeenCalledWith('Translated to French successfully!')
    await editor.user.click(screen.getByTestId('version-button'))
    expect(screen.getAllByRole('menuitemradio').map((item) => item.textContent)).toEqual(['Original', 'German', 'French'])
  })
})

describe('the player and the preview', () => {
  it('seeks to a clicked line and draws the current line over the video', async () => {
    const editor = renderEditor()
    await opened()
    const video = screen.getByTestId('subtitle-video') as HTMLVideoElement
    await editor.user.click(screen.getAllByTestId('subtitle-line')[1])
    expect(video.currentTime).toBe(2)
    fireEvent.timeUpdate(video)
    expect(screen.getByTestId('caption-overlay')).toHaveTextContent('How are you')
    expect(screen.getAllByTestId('subtitle-line')[1]).toHaveAttribute('data-current', 'true')
    video.currentTime = 5
    fireEvent.timeUpdate(video)
    expect(screen.queryByTestId('caption-overlay')).toBeNull()
  })
})

describe('exporting', () => {
  it('saves the lines on screen into their file, then burns them in with the style text', async () => {
    host.answer('plugin:dialog|save', '/home/u/Interview_subtitled.mkv')
    host.answer('export_video_with_subtitles', { success: true, error: null })
    const editor = renderEditor()
    await opened()
    await editor.user.click(screen.getByRole('tab', { name: 'Styles' }))
    await editor.user.click(screen.getByTestId('position-button'))
    await editor.user.click(screen.getByRole('button', { name: 'Blue BG' }))
    await editor.user.click(screen.getByTestId('export-button'))
    await vi.waitFor(() => expect(editor.onToast).toHaveBeenLastCalledWith('Video exported successfully!'))
    expect(host.callsOf('plugin:dialog|save')[0].args).toEqual({
      options: { defaultPath: 'Interview_subtitled.mkv', filters: [{ name: 'Export File', extensions: ['mkv'] }] },
    })
    expect(host.callsOf('save_subtitles')[0].args.subtitlePath).toBe(project.subtitlePath)
    expect(host.callsOf('export_video_with_subtitles')[0].args).toEqual({
      videoPath: project.videoPath,
      subtitlePath: project.subtitlePath,
      outputPath: '/home/u/Interview_subtitled.mkv',
      subtitleStyle:
        'FontName=Arial,Fontsize=24,PrimaryColour=&H00FFFFFF,BackColour=&H26AA5500,BorderStyle=4,Outline=0,Shadow=0,Alignment=5,MarginV=0',
    })
    expect(editor.onToast).toHaveBeenCalledWith('Exporting video with subtitles... This may take a while.')
    expect(badge()).toBe('SAVED')
  })

  it.each([
    ['the save of the lines fails', () => host.answer('save_subtitles', false), 'Failed to export video'],
    ['FFmpeg fails', () => host.answer('export_video_with_subtitles', { success: false, error: 'FFmpeg failed: No such file' }), 'FFmpeg failed: No such file'],
    ['the command fails', () => host.fail('export_video_with_subtitles', 'boom'), 'Failed to export video'],
  ])('reports it when %s', async (_name, setup, message) => {
    host.answer('plugin:dialog|save', '/home/u/out.mkv')
    host.answer('export_video_with_subtitles', { success: true, error: null })
    setup()
    const editor = renderEditor()
    await opened()
    await editor.user.click(screen.getByTestId('export-button'))
    await vi.waitFor(() => expect(editor.onToast).toHaveBeenLastCalledWith(message, 'error'))
    expect(screen.getByTestId('export-button')).toBeEnabled()
  })

  it('does nothing when the save dialog is cancelled', async () => {
    host.answer('plugin:dialog|save', null)
    const editor = renderEditor()
    await opened()
    await editor.user.click(screen.getByTestId('export-button'))
    await vi.waitFor(() => expect(host.callsOf('plugin:dialog|save')).toHaveLength(1))
    expect(host.callsOf('save_subtitles')).toHaveLength(0)
    expect(editor.onToast).not.toHaveBeenCalled()
    expect(within(screen.getByTestId('export-button')).getByText('Export Video')).toBeInTheDocument()
  })
})
