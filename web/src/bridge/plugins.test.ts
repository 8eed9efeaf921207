import { installFakeHost, type FakeHost } from './fakeHost'
import { bridgeCore, convertFileSrc, isDesktopShell, missingBridgeText } from './ipc'
import { openWithSystem } from './opener'
import {
  clipboardUnavailableText,
  clipboardWriteUnavailableText,
  openDialog,
  pickFolder,
  pickMediaFile,
  pickSavePath,
  pickVideoFile,
  readClipboardText,
  writeClipboardText,
} from './plugins'

let host: FakeHost | undefined
let errors: unknown[][] = []
beforeEach(() => {
  errors = []
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
    errors.push(args)
  })
})
afterEach(() => {
  host?.uninstall()
  host = undefined
  vi.restoreAllMocks()
  vi.unstubAllGlobals()
})

describe('the host bridge', () => {
  it('is there exactly when the host injected its object', () => {
    expect(isDesktopShell()).toBe(false)
    host = installFakeHost()
    expect(isDesktopShell()).toBe(true)
  })

  it('turns file paths into addresses of the host, and into nothing without it', () => {
    expect(convertFileSrc('/a b.wav')).toBe('')
    host = installFakeHost()
    expect(convertFileSrc('/a b.wav')).toBe('http://127.0.0.1:1/token/%2Fa%20b.wav')
  })

  it('offers its frozen core and rejects error objects as their text', async () => {
    expect(Object.isFrozen(bridgeCore)).toBe(true)
    host = installFakeHost({
      get_hostname: () => {
        throw new Error('as an error object')
      },
    })
    await expect(bridgeCore.invoke('get_hostname')).rejects.toBe('as an error object')
    await expect(bridgeCore.invoke('nope')).rejects.toBe('Command nope not found')
  })
})

describe('readClipboardText', () => {
  it('reads the host clipboard inside the host', async () => {
    host = installFakeHost({ 'plugin:clipboard-manager|read_text': () => 'https://v.example/1' })
    expect(await readClipboardText()).toBe('https://v.example/1')
    expect(host.calls).toEqual([{ cmd: 'plugin:clipboard-manager|read_text', args: {} }])
  })

  it('passes the host failure on', async () => {
    host = installFakeHost()
    host.fail('plugin:clipboard-manager|read_text', 'empty clipboard')
    await expect(readClipboardText()).rejects.toBe('empty clipboard')
  })

  it('uses the browser clipboard in a plain browser, and refuses without one', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: { readText: async () => 'from browser' } })
    expect(await readClipboardText()).toBe('from browser')
    vi.stubGlobal('navigator', { ...navigator, clipboard: undefined })
    await expect(readClipboardText()).rejects.toBe(clipboardUnavailableText)
  })
})

describe('writeClipboardText', () => {
  it('writes the host clipboard inside the host', async () => {
    host = installFakeHost({ 'plugin:clipboard-manager|write_text': () => null })
    await writeClipboardText('Hello world.')
    expect(host.calls).toEqual([{ cmd: 'plugin:clipboard-manager|write_text', args: { text: 'Hello world.' } }])
  })

  it('uses the browser clipboard in a plain browser, and refuses without one', async () => {
    const written: string[] = []
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText: async (t: string) => void written.push(t) } })
    await writeClipboardText('note')
    expect(written).toEqual(['note'])
    vi.stubGlobal('navigator', { ...navigator, clipboard: undefined })
    await expect(writeClipboardText('x')).rejects.toBe(clipboardWriteUnavailableText)
  })
})

describe('dialogs and pickers', () => {
  it('send a copy of the options that later changes cannot reach', async () => {
    let received: unknown
    host = installFakeHost()
    host.handle('plugin:dialog|open', (args) => {
      received = args
      return null
    })
    const filters = [{ name: 'Text', extensions: ['txt'] }]
    const options = { multiple: false, filters }
    const pending = openDialog(options)
    options.multiple = true
    filters[0].extensions.push('md')
    await pending
    expect(received).toEqual({ options: { multiple: false, filters: [{ name: 'Text', extensions: ['txt'] }] } })
  })

  it.each([
    [
      'pickMediaFile',
      pickMediaFile,
      {
        multiple: false,
        filters: [
          { name: 'Audio Files', extensions: ['mp3', 'wav', 'm4a', 'flac', 'ogg', 'weba', 'aac'] },
          { name: 'Video Files', extensions: ['mp4', 'webm', 'mkv', 'avi', 'mov'] },
          { name: 'All Files', extensions: ['*'] },
        ],
      },
    ],
    [
      'pickVideoFile',
      pickVideoFile,
      {
        multiple: false,
        filters: [
          { name: 'Video Files', extensions: ['mp4', 'webm', 'mkv', 'avi', 'mov', 'm4v', 'wmv', 'flv'] },
          { name: 'All Files', extensions: ['*'] },
        ],
      },
    ],
    ['pickFolder', pickFolder, { directory: true, multiple: false }],
  ])('%s asks the open dialog and answers only a single path', async (_name, pick, options) => {
    host = installFakeHost()
    for (const [answer, expected] of [
      ['/home/u/a.wav', '/home/u/a.wav'],
      [null, null],
      [['/a', '/b'], null],
    ] as const) {
      host.answer('plugin:dialog|open', answer)
      expect(await pick()).toEqual(expected)
    }
    expect(host.callsOf('plugin:dialog|open')[0].args).toEqual({ options })

    host.fail('plugin:dialog|open', 'dialog broke')
    await expect(pick()).rejects.toBe('dialog broke')
    expect(errors.some((args) => args.includes('dialog broke'))).toBe(true)
    host.uninstall()
    await expect(pick()).rejects.toBe(missingBridgeText)
  })

  it('pickSavePath asks the save dialog with one export filter and answers null on failure', async () => {
    host = installFakeHost({ 'plugin:dialog|save': () => '/home/u/out.srt' })
    expect(await pickSavePath('talk.srt', ['srt'])).toBe('/home/u/out.srt')
    expect(host.callsOf('plugin:dialog|save')[0].args).toEqual({
      options: { defaultPath: 'talk.srt', filters: [{ name: 'Export File', extensions: ['srt'] }] },
    })
    host.fail('plugin:dialog|save', 'dialog broke')
    expect(await pickSavePath('talk.srt', ['srt'])).toBeNull()
    expect(errors).toHaveLength(1)
    host.uninstall()
    expect(await pickSavePath('talk.srt', ['srt'])).toBeNull()
  })
})

describe('openWithSystem', () => {
  it('sends only the address when no program is named', async () => {
    host = installFakeHost({ 'plugin:shell|open': () => null })
    await openWithSystem('https://example.org/help')
    expect(host.calls).toEqual([{ cmd: 'plugin:shell|open', args: { path: 'https://example.org/help' } }])
  })

  it('rejects with the host refusal', async () => {
    host = installFakeHost()
    host.fail('plugin:shell|open', 'Not allowed to open path')
    await expect(openWithSystem('file:///etc/passwd')).rejects.toBe('Not allowed to open path')
  })
})
