// The transcript and its translations: which file each version lives in.
import type { TranslationEntry } from '../bridge/types'

export const originalVersion = 'original'

/** The file of a version: the transcript for the original, else the translation's file. */
export function versionFilePath(
  version: string,
  transcriptPath: string | undefined,
  translations: readonly TranslationEntry[],
): string | undefined {
  if (version === originalVersion) return transcriptPath || undefined
  return translations.find((t) => t.languageCode === version)?.filePath || undefined
}

/** The version button's name of a translation: its language name, else its code. */
export function translationLabel(version: string, translations: readonly TranslationEntry[]): string {
  const entry = translations.find((t) => t.languageCode === version)
  return entry?.languageName || entry?.languageCode || version
}

/** A new translation replaces any earlier one of the same language and goes last. */
export function withTranslation(translations: readonly TranslationEntry[], entry: TranslationEntry): TranslationEntry[] {
  return [...translations.filter((t) => t.languageCode !== entry.languageCode), entry]
}
