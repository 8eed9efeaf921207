// What the two link dialogs accept and how they read a download's answer.
export type LinkKind = 'youtube' | 'cloud'

// The video site's two domains: the main one and the short-link one.
export const videoSiteDomain = 'youtube.com'
export const videoSiteShortDomain = 'youtu.be'

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

// Anchored at the start only: query keys after the id are fine.
const videoLink = new RegExp(
  `^(https?://)?(www\\.)?(${escape(videoSiteDomain)}/(watch\\?v=|embed/|v/)|${escape(videoSiteShortDomain)}/)[A-Za-z0-9_-]{11}`,
)
const webLink = /^https?:\/\/.+/

export function isValidLink(kind: LinkKind, text: string): boolean {
  return (kind === 'youtube' ? videoLink : webLink).test(text.trim())
}

/**
 * The link as the host gets it: trimmed, and a video-site link typed without its scheme
 * ("youtube.com/watch?v=...") with https in front, so the host's web-link check passes.
 */
export function linkForHost(kind: LinkKind, text: string): string {
  const link = text.trim()
  return kind === 'youtube' && !/^https?:\/\//.test(link) ? `https://${link}` : link
}

/** One 150 ms step of the bar's creep ahead of the last report; the same value when it rests. */
export function creepStep(displayed: number, reported: number): number {
  if (displayed >= 95 || displayed >= reported + 20) return displayed
  return Math.min(displayed + Math.max(0.3, (95 - displayed) / 50), 95)
}

export interface FetchedFile {
  path: string
  title: string | null
  itemId: string
}

/** The fetched file, or the host's error text (null when it gave none). */
export function readAnswer(
  kind: LinkKind,
  answer: unknown,
): { file: FetchedFile } | { error: string | null } {
  const fields = (answer ?? {}) as Record<string, unknown>
  const pick = (camel: string, snake: string) => {
    const value = kind === 'youtube' ? fields[camel] : fields[snake]
    return typeof value === 'string' && value !== '' ? value : null
  }
  const path = pick('filePath', 'file_path')
  const itemId = pick('transcriptionId', 'transcription_id')
  if (fields.success === true && path !== null && itemId !== null) {
    return { file: { path, itemId, title: pick('videoTitle', 'video_title') } }
  }
  return { error: typeof fields.error === 'string' && fields.error !== '' ? fields.error : null }
}
