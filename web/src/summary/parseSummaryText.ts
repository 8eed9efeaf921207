// The one paragraph the summary drawer shows of a summary file: the SUMMARY
// section, else the MAIN TOPIC section, else every line; headings and
// markdown emphasis never reach the screen.

const HEADING = /^(?:main\s*topic|key\s*takeaways|topics\s*discussed|summary)(?:\s*:)?$/i
const SUMMARY_START = /SUMMARY:?\s*\n/i
const MAIN_TOPIC = /MAIN\s*TOPIC:?\s*\n([\s\S]*?)\n\s*(?:KEY\s*TAKEAWAYS|TOPICS\s*DISCUSSED|$)/i

/** A line that is only a section heading, in any case and spacing, with or without a colon. */
export function isHeadingLine(line: string): boolean {
  return HEADING.test(line.trim())
}

function keptLines(section: string): string {
  return section
    .split('\n')
    .filter((line) => line.trim() !== '' && !isHeadingLine(line))
    .join(' ')
    .trim()
}

export function parseSummaryText(text: string): string {
  const clean = text.replace(/\r\n/g, '\n').replace(/\*\*/g, '').replace(/\*/g, '')

  const summary = SUMMARY_START.exec(clean)
  if (summary) {
    const paragraph = keptLines(clean.slice(summary.index + summary[0].length))
    if (paragraph) return paragraph
  }

  const mainTopic = MAIN_TOPIC.exec(clean)
  if (mainTopic) {
    const paragraph = keptLines(mainTopic[1])
    if (paragraph) return paragraph
  }

  return clean
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '' && !isHeadingLine(line))
    .join(' ')
    .trim()
}
