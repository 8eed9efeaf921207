import { chosenDevice, computeDeviceNotes } from './computeDevice'
import { buildUploadRequest, defaultChoices, displayNameOf, fileNameOf, parseSpeakers } from './uploadRequest'

describe('names from the chosen path', () => {
  it.each([
    ['/home/ana/talk.final.mp3', 'talk.final.mp3', 'talk.final'],
    ['C:\\Users\\ana\\interview.WAV', 'interview.WAV', 'interview'],
    ['/home/ana/mixed\\dir/clip.mkv', 'clip.mkv', 'clip'],
    ['recording', 'recording', 'recording'],
    ['/media/archive.', 'archive.', 'archive.'],
    ['/media/.mp3', '.mp3', ''],
    ['/media/v1.2/notes', 'notes', 'notes'],
  ])('%s is listed as %s, shown as %j', (path, fileName, display) => {
    expect(fileNameOf(path)).toBe(fileName)
    expect(displayNameOf(fileNameOf(path))).toBe(display)
  })
})

describe('the speakers field', () => {
  it.each([
    ['2', 2],
    ['', 1],
    ['0', 1],
    ['abc', 1],
    ['3.7', 3],
    ['12', 12],
    ['-4', -4],
    [' 5 ', 5],
  ])('%j reads as %d', (text, speakers) => {
    expect(parseSpeakers(text)).toBe(speakers)
  })
})

describe('the request', () => {
  it('sends no language for Auto Detect and no speaker values without speaker identification', () => {
    expect(buildUploadRequest('/a.mp3', defaultChoices)).toEqual({ audio_path: '/a.mp3', model: 'base', enable_diarization: false })
  })

  it('sends the language and the speaker values when chosen', () => {
    expect(
      buildUploadRequest('/a.mp3', {
        language: 'de',
        model: 'fast2',
        speakerIdentification: true,
        speakersText: '',
        diarizationMode: 'accurate',
      }),
    ).toEqual({
      audio_path: '/a.mp3',
      language: 'de',
      model: 'fast2',
      enable_diarization: true,
      num_speakers: 1,
      diarization_mode: 'accurate',
    })
  })
})

describe('compute device control', () => {
  it.each([
    [true, 'RTX 4070', 'gpu', ['detected', 'gpuEnabled']],
    [true, 'RTX 4070', 'cpu', ['detected', 'usingCpuGpuAvailable']],
    [true, null, 'gpu', ['gpuEnabled']],
    [false, null, 'cpu', ['noGpu']],
    [false, 'stale', 'gpu', ['noGpu']],
  ] as const)('GPU %s named %s with %s says %j', (available, name, device, keys) => {
    expect(computeDeviceNotes(available, name, device).map((note) => note.key)).toEqual(keys)
  })

  it.each([
    ['gpu', 'cpu', true, 'gpu'],
    ['gpu', 'cpu', false, 'cpu'],
    ['cpu', 'gpu', false, 'cpu'],
  ] as const)('pressing %s with %s chosen (GPU %s) leaves %s', (pressed, current, available, result) => {
    expect(chosenDevice(pressed, current, available)).toBe(result)
  })
})
