import { creepStep, isValidLink, linkForHost, readAnswer } from './linkRules'

describe('isValidLink', () => {
  const id = 'dQw4w9WgXcQ'
  it.each([
    ['youtube', `https://www.youtube.com/watch?v=${id}`, true],
    ['youtube', `  youtube.com/watch?v=${id}&t=42s&list=x  `, true],
    ['youtube', `http://youtu.be/${id}`, true],
    ['youtube', `https://youtube.com/embed/${id}`, true],
    ['youtube', `https://youtube.com/v/${id}`, true],
    ['youtube', `https://www.youtube.com/watch?v=${id.slice(0, 10)}`, false],
    ['youtube', `https://www.YouTube.com/watch?v=${id}`, false],
    ['youtube', `https://youtu.be/watch?v=${id}`, false],
    ['youtube', `see https://youtu.be/${id}`, false],
    ['youtube', `https://www.youtubexcom/watch?v=${id}`, false],
    ['cloud', 'https://x', true],
    ['cloud', '  http://drive.example/file?id=1 ', true],
    ['cloud', 'https://', false],
    ['cloud', 'ftp://files.example/a.mp3', false],
    ['cloud', 'HTTPS://files.example/a.mp3', false],
    ['cloud', '', false],
  ] as const)('%s %j → %s', (kind, link, expected) => {
    expect(isValidLink(kind, link)).toBe(expected)
  })
})

describe('creepStep', () => {
  it('creeps from a report of 33 towards 53 and rests there', () => {
    let displayed = 33
    for (let i = 0; i < 200; i++) displayed = creepStep(displayed, 33)
    expect(displayed).toBeGreaterThanOrEqual(53)
    expect(displayed).toBeLessThan(53 + 1.3)
    expect(creepStep(displayed, 33)).toBe(displayed)
  })
  it.each([
    [0, 10, 1.9],
    [94.9, 90, 95],
    [95, 90, 95],
    [80, 60, 80],
  ])('from %s with report %s → %s', (displayed, reported, expected) => {
    expect(creepStep(displayed, reported)).toBeCloseTo(expected, 5)
  })
})

describe('readAnswer', () => {
  it.each([
    ['youtube', { success: true, filePath: '/a.m4a', videoTitle: 'Talk', transcriptionId: 'id1' }, { file: { path: '/a.m4a', title: 'Talk', itemId: 'id1' } }],
    ['youtube', { success: true, filePath: '/a.m4a', transcriptionId: 'id1' }, { file: { path: '/a.m4a', title: null, itemId: 'id1' } }],
    ['cloud', { success: true, file_path: '/b.m4a', video_title: 'Clip', transcription_id: 'id2' }, { file: { path: '/b.m4a', title: 'Clip', itemId: 'id2' } }],
    // Each dialog reads only its own field names.
    ['cloud', { success: true, filePath: '/b.m4a', transcriptionId: 'id2' }, { error: null }],
    ['youtube', { success: true, filePath: '/a.m4a' }, { error: null }],
    ['youtube', { success: false, error: 'yt-dlp failed: boom' }, { error: 'yt-dlp failed: boom' }],
    ['cloud', { success: false, error: '' }, { error: null }],
    ['cloud', undefined, { error: null }],
  ] as const)('%s %j', (kind, answer, expected) => {
    expect(readAnswer(kind, answer)).toEqual(expected)
  })
})

describe('the link the host gets', () => {
  it.each([
    ['youtube', '  youtube.com/watch?v=dQw4w9WgXcQ ', 'https://youtube.com/watch?v=dQw4w9WgXcQ'],
    ['youtube', 'www.youtube.com/embed/dQw4w9WgXcQ', 'https://www.youtube.com/embed/dQw4w9WgXcQ'],
    ['youtube', 'youtu.be/dQw4w9WgXcQ', 'https://youtu.be/dQw4w9WgXcQ'],
    ['youtube', 'http://youtu.be/dQw4w9WgXcQ', 'http://youtu.be/dQw4w9WgXcQ'],
    ['cloud', ' https://example.com/a.mp3 ', 'https://example.com/a.mp3'],
  ] as const)('%s %j reaches the host as %j', (kind, typed, sent) => {
    expect(isValidLink(kind, typed)).toBe(true)
    expect(linkForHost(kind, typed)).toBe(sent)
  })
})
