// The transcript exports: PDF, DOCX, plain text and SRT documents built in
// memory from the parsed paragraphs, then saved where the user chooses.
import type { TranscriptParagraph } from './format'

export interface ExportFileRecord {
  name: string
  duration: string
  language?: string | null
}

export type ExportFormat = 'pdf' | 'docx' | 'txt' | 'srt'

/** What saving needs of the host: the save dialog and the file write. */
export interface ExportSink {
  /** The chosen path, or null when cancelled. */
  saveDialog(options: { defaultPath: string; filters: { name: string; extensions: string[] }[] }): Promise<string | null>
  saveBinaryFile(filePath: string, content: number[]): Promise<void>
}

export function exportFileName(name: string, extension: string): string {
  return `${name.replace(/\.[^/.]+$/, '')}.${extension}`
}

export function exportHeaderLine(file: ExportFileRecord): string {
  return `Duration: ${file.duration} | Language: ${file.language || 'English'}`
}

/** Answers false when the user cancelled; a failed write is thrown. */
export async function saveExportedFile(
  sink: ExportSink,
  content: Uint8Array | string,
  fileName: string,
  extension: string,
): Promise<boolean> {
  let path: string | null
  try {
    path = await sink.saveDialog({ defaultPath: fileName, filters: [{ name: 'Export File', extensions: [extension] }] })
  } catch {
    path = null
  }
  if (!path) return false
  const bytes = typeof content === 'string' ? new TextEncoder().encode(content) : content
  await sink.saveBinaryFile(path, Array.from(bytes))
  return true
}

export function buildTranscriptTxt(file: ExportFileRecord, paragraphs: TranscriptParagraph[], showTimestamps: boolean): string {
  let out = `${file.name}\n${exportHeaderLine(file)}\n\n${'-'.repeat(48)}\n\n`
  for (const paragraph of paragraphs) {
    if (paragraph.speaker) out += `${paragraph.speaker}\n`
    paragraph.segments.forEach((segment, index) => {
      if (showTimestamps) out += `(${segment.time}) `
      out += segment.text
      if (index < paragraph.segments.length - 1) out += ' '
    })
    out += '\n\n'
  }
  return out
}

/** HH:MM:SS,mmm; hours keep counting past a day. */
export function srtTime(seconds: number): string {
  const millis = Math.max(0, Math.round(seconds * 1000))
  const whole = Math.floor(millis / 1000)
  const pad = (n: number, width = 2) => String(n).padStart(width, '0')
  return `${pad(Math.floor(whole / 3600))}:${pad(Math.floor((whole % 3600) / 60))}:${pad(whole % 60)},${pad(millis % 1000, 3)}`
}

export function buildTranscriptSrt(paragraphs: TranscriptParagraph[]): string {
  const cues = paragraphs.flatMap((p) => p.segments.map((s) => ({ text: s.text, start: s.timeInSeconds })))
  const lines: string[] = []
  let number = 0
  const write = (start: number, end: number, text: string) => {
    lines.push(String(++number), `${srtTime(start)} --> ${srtTime(end)}`, text, '')
  }
  cues.forEach((cue, index) => {
    const next = cues[index + 1]
    const end = next ? (next.start > cue.start ? next.start : cue.start + 2) : cue.start + 4
    const duration = end - cue.start
    const text = cue.text.trim()
    const words = text.split(/\s+/).filter(Boolean)
    if (duration > 6 || text.length > 80 || words.length > 10) {
      const pieces = Math.max(Math.ceil(duration / 6), Math.ceil(text.length / 80), Math.ceil(words.length / 10), 1)
      const perPiece = Math.ceil(words.length / pieces)
      for (let k = 0; k < pieces; k++) {
        const piece = words.slice(k * perPiece, Math.min((k + 1) * perPiece, words.length))
        if (piece.length === 0) continue
        write(cue.start + (k * duration) / pieces, cue.start + ((k + 1) * duration) / pieces, piece.join(' '))
      }
    } else {
      write(cue.start, end, text)
    }
  })
  return lines.map((line) => `${line}\n`).join('')
}

export async function buildTranscriptDocx(
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  showTimestamps: boolean,
): Promise<Uint8Array> {
  const { AlignmentType, BorderStyle, Document, HeadingLevel, Packer, Paragraph, TextRun } = await import('docx')
  const children = [
    new Paragraph({ text: file.name, heading: HeadingLevel.HEADING_1, alignment: AlignmentType.LEFT }),
    new Paragraph({
      children: [new TextRun({ text: exportHeaderLine(file), size: 20, color: '666666' })],
      spacing: { after: 200 },
      border: { bottom: { style: BorderStyle.SINGLE, size: 6, color: 'CCCCCC', space: 10 } },
    }),
    new Paragraph({ text: '', spacing: { after: 200 } }),
  ]
  for (const paragraph of paragraphs) {
    if (paragraph.speaker) {
      children.push(
        new Paragraph({
          children: [new TextRun({ text: paragraph.speaker, bold: true, size: 22 })],
          spacing: { before: 200, after: 100 },
        }),
      )
    }
    const runs = paragraph.segments.flatMap((segment, index) => {
      const out = []
      if (showTimestamps) out.push(new TextRun({ text: `(${segment.time}) `, color: '888888', size: 22 }))
      const last = index === paragraph.segments.length - 1
      out.push(new TextRun({ text: last ? segment.text : `${segment.text} `, size: 22, color: '000000' }))
      return out
    })
    children.push(new Paragraph({ children: runs, spacing: { after: 300, line: 360 } }))
  }
  const document = new Document({ sections: [{ properties: {}, children }] })
  return new Uint8Array(await Packer.toArrayBuffer(document))
}

/**
 * Scripts the PDF draws with a font of their own: DejaVu Sans covers Latin, Greek, Cyrillic
 * and Arabic, not the Chinese, Japanese and Korean characters nor Devanagari.
 */
export type PdfScript = 'base' | 'cjk' | 'devanagari'

const scriptRanges: [number, number, PdfScript][] = [
  [0x0900, 0x097f, 'devanagari'],
  [0x1100, 0x11ff, 'cjk'], // Hangul Jamo
  [0x1cd0, 0x1cff, 'devanagari'], // Vedic extensions
  [0x2e80, 0x2fdf, 'cjk'], // radicals
  [0x3000, 0x33ff, 'cjk'], // punctuation, kana, bopomofo, compatibility Jamo, enclosed forms
  [0x3400, 0x4dbf, 'cjk'],
  [0x4e00, 0x9fff, 'cjk'],
  [0xa8e0, 0xa8ff, 'devanagari'],
  [0xa960, 0xa97f, 'cjk'],
  [0xac00, 0xd7ff, 'cjk'], // Hangul syllables
  [0xf900, 0xfaff, 'cjk'],
  [0xfe30, 0xfe4f, 'cjk'],
  [0xff00, 0xffef, 'cjk'], // full and half width forms
  [0x20000, 0x3ffff, 'cjk'],
]

export function scriptOf(codePoint: number): PdfScript {
  for (const [from, to, script] of scriptRanges) if (codePoint >= from && codePoint <= to) return script
  return 'base'
}

/** The text cut where the script changes, in order. */
export function scriptRuns(text: string): { script: PdfScript; text: string }[] {
  const runs: { script: PdfScript; text: string }[] = []
  for (const char of text) {
    const script = scriptOf(char.codePointAt(0)!)
    const last = runs[runs.length - 1]
    if (last?.script === script) last.text += char
    else runs.push({ script, text: char })
  }
  return runs
}

/** The fallback scripts a text needs beyond the base font. */
export function scriptsNeeded(texts: Iterable<string>): Set<Exclude<PdfScript, 'base'>> {
  const needed = new Set<Exclude<PdfScript, 'base'>>()
  for (const text of texts) for (const run of scriptRuns(text)) if (run.script !== 'base') needed.add(run.script)
  return needed
}

/** TrueType fonts for the PDF, as Base64; the fallbacks only when the text needs them. */
export interface PdfFonts {
  regular: string
  bold: string
  cjk?: string
  devanagari?: string
}

// A space-separated word as it is laid out: Chinese and Japanese run without spaces, so each
// of their characters may start a line; other text breaks only between words.
function layoutPieces(word: string): string[] {
  const pieces: string[] = []
  for (const run of scriptRuns(word)) {
    if (run.script === 'cjk') pieces.push(...Array.from(run.text))
    else if (pieces.length > 0 && scriptOf(pieces[pieces.length - 1].codePointAt(0)!) !== 'cjk') pieces[pieces.length - 1] += run.text
    else pieces.push(run.text)
  }
  return pieces
}

export async function buildTranscriptPdf(
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  showTimestamps: boolean,
  fonts: PdfFonts,
): Promise<Uint8Array> {
  const { jsPDF } = await import('jspdf')
  const doc = new jsPDF({ orientation: 'portrait', unit: 'mm', format: 'a4' })
  doc.addFileToVFS('DejaVuSans.ttf', fonts.regular)
  doc.addFont('DejaVuSans.ttf', 'DejaVuSans', 'normal')
  doc.addFileToVFS('DejaVuSans-Bold.ttf', fonts.bold)
  doc.addFont('DejaVuSans-Bold.ttf', 'DejaVuSans', 'bold')
  // The fallbacks have one weight; bold text in them is drawn in it.
  const fallbackFamily: Partial<Record<PdfScript, string>> = {}
  for (const [script, data] of [['cjk', fonts.cjk], ['devanagari', fonts.devanagari]] as const) {
    if (!data) continue
    const family = `Fallback-${script}`
    doc.addFileToVFS(`${family}.ttf`, data)
    doc.addFont(`${family}.ttf`, family, 'normal')
    doc.addFont(`${family}.ttf`, family, 'bold')
    fallbackFamily[script] = family
  }
  let weight: 'normal' | 'bold' = 'normal'
  const useFont = (script: PdfScript) => doc.setFont(fallbackFamily[script] ?? 'DejaVuSans', weight)
  const setWeight = (next: 'normal' | 'bold') => {
    weight = next
    useFont('base')
  }
  const width = (text: string) =>
    scriptRuns(text).reduce((sum, run) => {
      useFont(run.script)
      return sum + doc.getTextWidth(run.text)
    }, 0)
  const draw = (text: string, x: number, y: number) => {
    for (const run of scriptRuns(text)) {
      useFont(run.script)
      doc.text(run.text, x, y)
      x += doc.getTextWidth(run.text)
    }
  }

  const margin = 20
  const right = 190
  const pageWidth = doc.internal.pageSize.getWidth()
  const pageHeight = doc.internal.pageSize.getHeight()
  const bottom = pageHeight - margin
  let y = margin
  const newPageIfPast = () => {
    if (y > bottom) {
      doc.addPage()
      y = margin
    }
  }

  setWeight('bold')
  doc.setFontSize(18)
  doc.setTextColor(0)
  draw(file.name, margin, y)
  y += 10
  setWeight('normal')
  doc.setFontSize(10)
  doc.setTextColor(100)
  draw(exportHeaderLine(file), margin, y)
  y += 5
  doc.setDrawColor(200)
  doc.line(margin, y, pageWidth - margin, y)
  y += 10

  doc.setFontSize(11)
  for (const paragraph of paragraphs) {
    if (paragraph.speaker) {
      if (y + 10 > bottom) {
        doc.addPage()
        y = margin
      }
      setWeight('bold')
      doc.setTextColor(0)
      draw(paragraph.speaker, margin, y)
      y += 8
    }
    const pieces: { text: string; grey: boolean; spaced: boolean }[] = []
    for (const segment of paragraph.segments) {
      if (showTimestamps) pieces.push({ text: `(${segment.time})`, grey: true, spaced: true })
      for (const word of segment.text.split(' ')) {
        if (!word) continue
        const parts = layoutPieces(word)
        parts.forEach((text, i) => pieces.push({ text, grey: false, spaced: i === parts.length - 1 }))
      }
    }
    setWeight('normal')
    const space = doc.getTextWidth(' ')
    let x = margin
    for (const piece of pieces) {
      const w = width(piece.text)
      if (x > margin && x + w > right) {
        y += 7
        x = margin
        newPageIfPast()
      }
      doc.setTextColor(piece.grey ? 150 : 0)
      draw(piece.text, x, y)
      x += w + (piece.spaced ? space : 0)
    }
    y += 10.5
    newPageIfPast()
  }
  return new Uint8Array(doc.output('arraybuffer'))
}

const base64 = async (url: string) => {
  const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer())
  let binary = ''
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(binary)
}

// The fonts are files of the front end, fetched only by an export that needs them.
const fallbackFontUrls: Record<Exclude<PdfScript, 'base'>, () => Promise<string>> = {
  cjk: () => import('system-fonts/fonts-droid-fallback/truetype/DroidSansFallback.ttf?url').then((m) => m.default as string),
  devanagari: () => import('system-fonts/fonts/truetype/lohit-devanagari/Lohit-Devanagari.ttf?url').then((m) => m.default as string),
}

/** The DejaVu fonts, and the fallback fonts of the scripts the texts use. */
export async function loadPdfFonts(texts: Iterable<string> = []): Promise<PdfFonts> {
  const [regularUrl, boldUrl] = await Promise.all([
    import('dejavu-fonts-ttf/ttf/DejaVuSans.ttf?url').then((m) => m.default as string),
    import('dejavu-fonts-ttf/ttf/DejaVuSans-Bold.ttf?url').then((m) => m.default as string),
  ])
  const fonts: PdfFonts = { regular: await base64(regularUrl), bold: await base64(boldUrl) }
  for (const script of scriptsNeeded(texts)) fonts[script] = await base64(await fallbackFontUrls[script]())
  return fonts
}

/** Every text the PDF draws, for choosing its fonts. */
function pdfTexts(file: ExportFileRecord, paragraphs: TranscriptParagraph[]): string[] {
  return [file.name, ...paragraphs.flatMap((p) => [p.speaker ?? '', ...p.segments.map((s) => s.text)])]
}

export async function exportTranscriptPdf(
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  showTimestamps: boolean,
  sink: ExportSink,
): Promise<boolean> {
  const fonts = await loadPdfFonts(pdfTexts(file, paragraphs))
  return saveExportedFile(sink, await buildTranscriptPdf(file, paragraphs, showTimestamps, fonts), exportFileName(file.name, 'pdf'), 'pdf')
}

export async function exportTranscriptDocx(
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  showTimestamps: boolean,
  sink: ExportSink,
): Promise<boolean> {
  return saveExportedFile(sink, await buildTranscriptDocx(file, paragraphs, showTimestamps), exportFileName(file.name, 'docx'), 'docx')
}

export function exportTranscriptTxt(
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  showTimestamps: boolean,
  sink: ExportSink,
): Promise<boolean> {
  return saveExportedFile(sink, buildTranscriptTxt(file, paragraphs, showTimestamps), exportFileName(file.name, 'txt'), 'txt')
}

/** Always timed, whatever the timestamp switch says. */
export function exportTranscriptSrt(
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  _showTimestamps: boolean,
  sink: ExportSink,
): Promise<boolean> {
  return saveExportedFile(sink, buildTranscriptSrt(paragraphs), exportFileName(file.name, 'srt'), 'srt')
}

const exporters = {
  pdf: exportTranscriptPdf,
  docx: exportTranscriptDocx,
  txt: exportTranscriptTxt,
  srt: exportTranscriptSrt,
} satisfies Record<ExportFormat, unknown>

export function exportTranscript(
  format: ExportFormat,
  sink: ExportSink,
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  showTimestamps: boolean,
): Promise<boolean> {
  return exporters[format](file, paragraphs, showTimestamps, sink)
}
