import { suggestedExportName, exportExtension } from './exportVideo'
import {
  buildSubtitleRequest,
  defaultGeneratorChoices,
  modelNameKey,
  subtitleBadge,
  videoDisplayName,
  videoTypeKey,
} from './generator'

describe('the generator request', () => {
  it('an untouched page asks for Rapid, 12 words and 3.5 s with automatic language', () => {
    expect(buildSubtitleRequest(defaultGeneratorChoices)).toEqual({ model: 'base', maxWordsPerSegment: 12, maxSegmentDuration: 3.5 })
  })

  it('a chosen language and limits are carried', () => {
    expect(buildSubtitleRequest({ language: 'de', model: 'fast2', maxWords: 30, maxDuration: 1.5 })).toEqual({
      language: 'de',
      model: 'fast2',
      maxWordsPerSegment: 30,
      maxSegmentDuration: 1.5,
    })
  })

  it.each([
    ['/home/u/Videos/Interview.final.mp4', 'Interview.final'],
    ['C:\\v\\clip.MOV', 'clip'],
    ['/home/u/noext', 'noext'],
    ['/home/u/dir/', 'video'],
  ])('%s makes the row name %s', (path, name) => {
    expect(videoDisplayName(path)).toBe(name)
  })
})

describe('what a row shows', () => {
  it.each([
    ['/p/1/Interview.mp4', 'types.mp4'],
    ['/p/1/talk.WEBM', 'types.webm'],
    ['/p/1/a.b.mkv', 'types.mkv'],
    ['/p/1/x.avi', 'types.avi'],
    ['/p/1/x.mov', 'types.mov'],
    ['/p/1/x.m4v', 'types.m4v'],
    ['/p/1/x.wmv', 'videoFile'],
    ['/p/1.d/video', 'videoFile'],
    [undefined, 'videoFile'],
  ])('the video %s gives the type %s', (videoPath, key) => {
    expect(videoTypeKey(videoPath)).toBe(key)
  })

  it.each([
    ['base', 'rapid'],
    ['fast2', 'precision'],
    ['small', 'standard'],
    ['large-v3', 'standard'],
    [undefined, 'standard'],
  ])('model %s shows as %s', (model, key) => {
    expect(modelNameKey(model)).toBe(key)
  })

  it.each([
    [{ status: 'completed' as const }, { kind: 'completed' }],
    [{ status: 'queued' as const, progressText: 'In queue' }, { kind: 'queued' }],
    [{ status: 'failed' as const }, { kind: 'failed' }],
    [{ status: 'processing' as const, progress: 40, progressText: 'Transcribing: part 2' }, { kind: 'processing', percent: 40 }],
    [{ status: 'processing' as const, progressText: 'Transcribing' }, { kind: 'processing', percent: 0 }],
    [{ status: 'processing' as const, progress: 40, progressText: 'transcribing' }, { kind: 'text', text: 'transcribing' }],
    [{ status: 'processing' as const, progress: 5, progressText: 'Loading model' }, { kind: 'text', text: 'Loading model' }],
    [{ status: 'processing' as const }, { kind: 'inProgress' }],
  ])('%o shows %o', (row, badge) => {
    expect(subtitleBadge(row)).toEqual(badge)
  })
})

describe('the exported file', () => {
  it.each([
    ['Interview.final.mp4', 'C:\\v\\clip.MOV', 'Interview.final_subtitled.mov', 'mov'],
    ['', '/home/u/clip', 'clip_subtitled.mp4', 'mp4'],
    ['', '/home/u/clip.', 'clip._subtitled.mp4', 'mp4'],
    ['.mp4', '/v/.mkv', 'video_subtitled.mkv', 'mkv'],
    ['Talk', '/home/u.v/talk', 'Talk_subtitled.mp4', 'mp4'],
  ])('%j with the video %s suggests %s', (name, videoPath, suggested, extension) => {
    expect(suggestedExportName(name, videoPath)).toBe(suggested)
    expect(exportExtension(videoPath)).toBe(extension)
  })
})
