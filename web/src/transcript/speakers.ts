// Speaker names: heading colours and renaming them in the transcript file.

export const speakerColors = ['blue', 'emerald', 'purple', 'orange', 'pink', 'cyan', 'yellow', 'red'] as const
export type SpeakerColor = (typeof speakerColors)[number]

/** The colour of a speaker by its place in the sorted list of distinct speakers. */
export function speakerColor(speaker: string, sortedSpeakers: readonly string[]): SpeakerColor {
  const index = Math.max(0, sortedSpeakers.indexOf(speaker))
  return speakerColors[index % speakerColors.length]
}

/** The rows that really rename: a new name that is not blank and differs from the old. */
export function effectiveRenames(rows: Readonly<Record<string, string>>): Map<string, string> {
  const out = new Map<string, string>()
  for (const [old, typed] of Object.entries(rows)) {
    const name = typed.trim()
    if (name && name !== old) out.set(old, name)
  }
  return out
}

// A segment line's label: everything before a bracketed time and the colon.
const LABELLED_LINE = /^(\s*)(.*?)(\s*(?:\[\d{1,2}:\d{2}:\d{2}\]|\(\d{1,2}:\d{2}:\d{2}\))\s*:)/

/**
 * Rewrites the file in one pass, so swapping two names works. Only segment lines are
 * touched (a continuation line that happens to start with a name stays as it is). Lines
 * labelled "unknown" are shown under `unknownLabel`, so renaming that label renames them too.
 */
export function renameSpeakersInText(text: string, renames: ReadonlyMap<string, string>, unknownLabel: string): string {
  return text
    .split('\n')
    .map((line) => {
      const m = LABELLED_LINE.exec(line)
      if (!m) return line
      const label = m[2]
      const renamed = renames.get(label) ?? (label.toLowerCase() === 'unknown' ? renames.get(unknownLabel) : undefined)
      if (renamed === undefined) return line
      return m[1] + renamed + line.slice(m[1].length + label.length)
    })
    .join('\n')
}
