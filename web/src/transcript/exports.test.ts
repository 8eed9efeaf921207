// @vitest-environment node
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  buildTranscriptDocx, buildTranscriptPdf, buildTranscriptSrt, buildTranscriptTxt, exportFileName,
  exportHeaderLine, saveExportedFile, scriptRuns, scriptsNeeded, srtTime, type ExportSink,
} from './exports'
import type { TranscriptParagraph } from './format'

const fontDir = join(__dirname, '../../node_modules/dejavu-fonts-ttf/ttf')
const fonts = {
  regular: readFileSync(join(fontDir, 'DejaVuSans.ttf')).toString('base64'),
  bold: readFileSync(join(fontDir, 'DejaVuSans-Bold.ttf')).toString('base64'),
}

const seg = (timeInSeconds: number, text: string, time = '00:00') => ({ id: String(timeInSeconds), time, text, timeInSeconds })
const file = { name: 'Interview.final.mp3', duration: '01:05' }
const paragraphs: TranscriptParagraph[] = [
  { speaker: 'Alice', segments: [seg(0, 'Hello there.', '00:00'), seg(3, 'How are you?', '00:03')] },
  { speaker: '', segments: [seg(65, 'Привет, мир.', '01:05')] },
]

describe('names and header', () => {
  it.each([
    ['Interview.final.mp3', 'pdf', 'Interview.final.pdf'],
    ['no-extension', 'txt', 'no-extension.txt'],
    ['dir.v2/file', 'srt', 'dir.v2/file.srt'],
  ])('%s', (name, ext, expected) => expect(exportFileName(name, ext)).toBe(expected))

  it('names English when the record has no language', () => {
    expect(exportHeaderLine(file)).toBe('Duration: 01:05 | Language: English')
    expect(exportHeaderLine({ ...file, language: 'German' })).toBe('Duration: 01:05 | Language: German')
  })
})

describe('TXT', () => {
  it('lays out speakers, times and paragraphs', () => {
    expect(buildTranscriptTxt(file, paragraphs, true)).toBe(
      'Interview.final.mp3\nDuration: 01:05 | Language: English\n\n' + '-'.repeat(48) + '\n\n' +
        'Alice\n(00:00) Hello there. (00:03) How are you?\n\n(01:05) Привет, мир.\n\n',
    )
    expect(buildTranscriptTxt(file, paragraphs, false)).not.toMatch(/\(\d\d:\d\d\)/)
  })
})

describe('SRT', () => {
  it('writes the worked example byte for byte', () => {
    const long = Array.from({ length: 24 }, (_, i) => `w${i + 1}`).join(' ')
    const srt = buildTranscriptSrt([{ speaker: '', segments: [seg(0, 'Hi.'), seg(3, long)] }])
    const words = long.split(' ')
    expect(srt).toBe(
      '1\n00:00:00,000 --> 00:00:03,000\nHi.\n\n' +
        `2\n00:00:03,000 --> 00:00:04,333\n${words.slice(0, 8).join(' ')}\n\n` +
        `3\n00:00:04,333 --> 00:00:05,667\n${words.slice(8, 16).join(' ')}\n\n` +
        `4\n00:00:05,667 --> 00:00:07,000\n${words.slice(16).join(' ')}\n\n`,
    )
  })

  it('gives equal starts a 2 s cue and keeps counting hours past a day', () => {
    const srt = buildTranscriptSrt([{ speaker: '', segments: [seg(10, 'a'), seg(10, 'b')] }])
    expect(srt).toContain('00:00:10,000 --> 00:00:12,000\na')
    expect(srtTime(90000.9996)).toBe('25:00:01,000')
    expect(srtTime(59.9996)).toBe('00:01:00,000')
  })

  it('is read by a real SRT reader', () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-srt-'))
    writeFileSync(join(dir, 'a.srt'), buildTranscriptSrt(paragraphs))
    const probe = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', join(dir, 'a.srt')])
    expect(probe.toString().trim()).toBe('subrip')
  })
})

describe('DOCX', () => {
  const documentXml = (bytes: Uint8Array) => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-docx-'))
    writeFileSync(join(dir, 'a.docx'), bytes)
    return execFileSync('unzip', ['-p', join(dir, 'a.docx'), 'word/document.xml']).toString()
  }

  it('holds the heading, header, speaker runs and times', async () => {
    const xml = documentXml(await buildTranscriptDocx(file, paragraphs, true))
    expect(xml).toContain('Heading1')
    expect(xml).toContain('Duration: 01:05 | Language: English')
    expect(xml).toContain('<w:color w:val="666666"/>')
    expect(xml).toMatch(/<w:b\/>.*Alice/s)
    expect(xml).toContain('(00:03) ')
    expect(xml).toContain('Привет, мир.')
    const plain = documentXml(await buildTranscriptDocx(file, paragraphs, false))
    expect(plain).not.toContain('(00:03)')
  })

  // LibreOffice is the reader most users open these with; it must take the file as written.
  const soffice = ['/usr/bin/soffice', '/usr/lib/libreoffice/program/soffice'].find((p) => existsSync(p))
  it.skipIf(!soffice)(`converts in LibreOffice${soffice ? '' : ' (skipped: soffice not installed; apt package libreoffice-writer-nogui)'}`, async () => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-docx-lo-'))
    writeFileSync(join(dir, 'a.docx'), await buildTranscriptDocx(file, paragraphs, true))
    execFileSync(soffice!, [
      `-env:UserInstallation=file://${join(dir, 'profile')}`, '--headless', '--convert-to', 'txt:Text (encoded):UTF8',
      '--outdir', dir, join(dir, 'a.docx'),
    ], { timeout: 120_000, stdio: 'pipe' })
    const text = readFileSync(join(dir, 'a.txt'), 'utf8')
    for (const line of ['Interview.final.mp3', 'Duration: 01:05 | Language: English', 'Alice', '(00:00) Hello there. (00:03) How are you?', '(01:05) Привет, мир.'])
      expect(text).toContain(line)
  }, 150_000)
})

describe('PDF', () => {
  const pdfText = (bytes: Uint8Array) => {
    const dir = mkdtempSync(join(tmpdir(), 'qv-pdf-'))
    writeFileSync(join(dir, 'a.pdf'), bytes)
    return execFileSync('pdftotext', ['-layout', join(dir, 'a.pdf'), '-']).toString()
  }

  it('keeps non-Latin text readable', async () => {
    const text = pdfText(await buildTranscriptPdf(file, paragraphs, true, fonts))
    for (const word of ['Interview.final.mp3', 'Alice', 'Hello', '(00:03)', 'Привет,', 'мир.']) expect(text).toContain(word)
    expect(pdfText(await buildTranscriptPdf(file, paragraphs, false, fonts))).not.toContain('(00:03)')
  })

  // The system's fallback fonts, as the front end bundles them.
  const fallbacks = {
    cjk: readFileSync('/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf').toString('base64'),
    devanagari: readFileSync('/usr/share/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf').toString('base64'),
  }

  it('keeps Japanese, Chinese, Korean and Hindi text, title included', async () => {
    const record = { name: '会議の記録 2025 Tokyo', duration: '00:42', language: 'Japanese' }
    const body: TranscriptParagraph[] = [
      { speaker: '田中', segments: [seg(0, 'こんにちは、今日は晴れです。'), seg(4, 'Thanks!')] },
      { speaker: '', segments: [seg(8, '你好世界 안녕하세요 नमस्ते दुनिया')] },
    ]
    const text = pdfText(await buildTranscriptPdf(record, body, false, { ...fonts, ...fallbacks })).replace(/\s+/g, '')
    for (const part of ['会議の記録2025Tokyo', '田中', 'こんにちは、今日は晴れです。Thanks!', '你好世界', '안녕하세요', 'Language:Japanese'])
      expect(text).toContain(part)
    // Devanagari is stored in logical order even where it is drawn unshaped.
    expect(text).toContain('दुनिया')
  })

  it('wraps a long Japanese sentence within the margins instead of running off the page', async () => {
    const long = 'これは長い文章です。'.repeat(30)
    const bytes = await buildTranscriptPdf(file, [{ speaker: '', segments: [seg(0, long)] }], false, { ...fonts, ...fallbacks })
    const lines = pdfText(bytes).split('\n').filter((line) => line.includes('文章'))
    expect(lines.length).toBeGreaterThan(5)
    expect(lines.join('').replace(/\s+/g, '')).toContain(long)
  })

  it('asks only for the fallback fonts a text needs', () => {
    expect([...scriptsNeeded(['Hello', 'Привет', 'مرحبا'])]).toEqual([])
    expect([...scriptsNeeded(['Report', '東京 meeting'])]).toEqual(['cjk'])
    expect([...scriptsNeeded(['नमस्ते', '서울'])].sort()).toEqual(['cjk', 'devanagari'])
    expect(scriptRuns('Tokyo 東京!')).toEqual([
      { script: 'base', text: 'Tokyo ' },
      { script: 'cjk', text: '東京' },
      { script: 'base', text: '!' },
    ])
  })

  it('breaks long paragraphs onto new pages', async () => {
    const many: TranscriptParagraph[] = Array.from({ length: 60 }, (_, i) => ({
      speaker: `S${i}`, segments: [seg(i, Array(30).fill('word').join(' '))],
    }))
    const bytes = await buildTranscriptPdf(file, many, false, fonts)
    const pages = (new TextDecoder('latin1').decode(bytes).match(/\/Type \/Page\b/g) ?? []).length
    expect(pages).toBeGreaterThan(2)
    expect(pdfText(bytes)).toContain('S59')
  })
})

describe('saveExportedFile', () => {
  const sink = (path: string | null | Error, write?: Error) => {
    const written: [string, number[]][] = []
    const s: ExportSink = {
      saveDialog: async () => { if (path instanceof Error) throw path; return path },
      saveBinaryFile: async (p, c) => { if (write) throw write; written.push([p, c]) },
    }
    return { s, written }
  }

  it('saves the bytes where the user chose', async () => {
    const { s, written } = sink('/home/u/x.txt')
    expect(await saveExportedFile(s, 'hé', 'x.txt', 'txt')).toBe(true)
    expect(written).toEqual([['/home/u/x.txt', [104, 195, 169]]])
  })

  it('treats a cancelled or failed dialog as cancelled and throws a failed write', async () => {
    expect(await saveExportedFile(sink(null).s, 'x', 'x.txt', 'txt')).toBe(false)
    expect(await saveExportedFile(sink(new Error('no dialog')).s, 'x', 'x.txt', 'txt')).toBe(false)
    await expect(saveExportedFile(sink('/p', new Error('Failed to write file: path not allowed')).s, 'x', 'x', 'txt')).rejects.toThrow('path not allowed')
  })
})
