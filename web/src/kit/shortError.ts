// What a toast may say of a back-end failure: a short sentence, never a path. The host has
// written the full text to the support log already.

// What the media tools say when a file holds no readable audio, and what a person is told.
const knownFailures: { pattern: RegExp; sentence: string }[] = [
  {
    pattern: /does not contain any stream|matches no streams|no audio (stream|track)|output file is empty/i,
    sentence: 'This file has no audio track that can be read.',
  },
  {
    pattern: /invalid data found when processing input|moov atom not found|could not find codec parameters/i,
    sentence: 'This file is damaged or is not an audio or video file.',
  },
]

const maxLength = 200

// An absolute or home path, optionally as a file: URL: a quoted one may hold spaces; a bare
// one starts a word or follows a colon or bracket. Names such as "AC/DC live" are left alone.
const quotedPath = /(["'])((?:file:(?:\/\/)?)?(?:~\/|\/)[^"'\n]*)\1/g
const barePath = /(?<=^|[\s(\[:=])(?:file:(?:\/\/)?)?(?:~\/|\/)(?:[^\s/"')\]]+\/)*[^\s/"')\]]*/g

const lastPart = (path: string) => {
  const parts = path.replace(/^file:(?:\/\/)?/, '').split('/').filter((part) => part !== '' && part !== '~')
  return parts.length > 0 ? parts[parts.length - 1] : path
}

/** Puts each path's last part in place of the path and drops `file:` prefixes. */
export function withoutPaths(text: string): string {
  return text
    .replace(quotedPath, (_all, quote: string, path: string) => `${quote}${lastPart(path)}${quote}`)
    .replace(barePath, lastPart)
}

/** The sentence a toast shows for a back-end error text. */
export function shortBackendError(text: string): string {
  const known = knownFailures.find((failure) => failure.pattern.test(text))
  if (known) return known.sentence
  const firstLine = withoutPaths(text.trim().split('\n', 1)[0].trim())
  return firstLine.length > maxLength ? `${firstLine.slice(0, maxLength - 1).trimEnd()}…` : firstLine
}
