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

/** TrueType fonts for the PDF, as Base64; Helvetica only covers Latin-1. */
export interface PdfFonts {
  regular: string
  bold: string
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

  doc.setFont('DejaVuSans', 'bold')
  doc.setFontSize(18)
  doc.setTextColor(0)
  doc.text(file.name, margin, y)
  y += 10
  doc.setFont('DejaVuSans', 'normal')
  doc.setFontSize(10)
  doc.setTextColor(100)
  doc.text(exportHeaderLine(file), margin, y)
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
      doc.setFont('DejaVuSans', 'bold')
      doc.setTextColor(0)
      doc.text(paragraph.speaker, margin, y)
      y += 8
    }
    const words: { text: string; grey: boolean }[] = []
    for (const segment of paragraph.segments) {
      if (showTimestamps) words.push({ text: `(${segment.time})`, grey: true })
      for (const word of segment.text.split(' ')) if (word) words.push({ text: word, grey: false })
    }
    doc.setFont('DejaVuSans', 'normal')
    const space = doc.getTextWidth(' ')
    let x = margin
    for (const word of words) {
      const width = doc.getTextWidth(word.text)
      if (x > margin && x + width > right) {
        y += 7
        x = margin
        newPageIfPast()
      }
      doc.setTextColor(word.grey ? 150 : 0)
      doc.text(word.text, x, y)
      x += width + space
    }
    y += 10.5
    newPageIfPast()
  }
  return new Uint8Array(doc.output('arraybuffer'))
}

/** Fetches the bundled DejaVu fonts on first use. */
export async function loadPdfFonts(): Promise<PdfFonts> {
  const [regularUrl, boldUrl] = await Promise.all([
    import('dejavu-fonts-ttf/ttf/DejaVuSans.ttf?url').then((m) => m.default as string),
    import('dejavu-fonts-ttf/ttf/DejaVuSans-Bold.ttf?url').then((m) => m.default as string),
  ])
  const base64 = async (url: string) => {
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer())
    let binary = ''
    for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
    return btoa(binary)
  }
  return { regular: await base64(regularUrl), bold: await base64(boldUrl) }
}

export async function exportTranscript(
  format: ExportFormat,
  sink: ExportSink,
  file: ExportFileRecord,
  paragraphs: TranscriptParagraph[],
  showTimestamps: boolean,
): Promise<boolean> {
  const name = exportFileName(file.name, format)
  switch (format) {
    case 'pdf':
      return saveExportedFile(sink, await buildTranscriptPdf(file, paragraphs, showTimestamps, await loadPdfFonts()), name, 'pdf')
    case 'docx':
      return saveExportedFile(sink, await buildTranscriptDocx(file, paragraphs, showTimestamps), name, 'docx')
    case 'txt':
      return saveExportedFile(sink, buildTranscriptTxt(file, paragraphs, showTimestamps), name, 'txt')
    case 'srt':
      return saveExportedFile(sink, buildTranscriptSrt(paragraphs), name, 'srt')
  }
}
