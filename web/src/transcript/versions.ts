// The transcript and its translations: which file each version lives in, and the run of
// a translation that adds one.
import type { TranslationEntry, TranslationResult } from '../bridge/types'
import type { ShowToast } from '../kit/toastSlot'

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

export interface TranslationRun {
  /** The translation command of the view. */
  translate(): Promise<TranslationResult>
  toast: ShowToast
  texts: { translated: string; failed: string }
  setTranslating(on: boolean): void
  /** The new version, named as the host answered (else as chosen); shown by the caller. */
  onTranslated(entry: TranslationEntry): Promise<void>
}

/** Translates into the chosen language and reports the outcome; never throws. */
export async function runTranslation(run: TranslationRun, toCode: string, toName: string): Promise<void> {
  run.setTranslating(true)
  try {
    const result = await run.translate()
    if (result.success && result.translated_file_path) {
      run.toast(run.texts.translated)
      await run.onTranslated({
        languageCode: result.target_language_code || toCode,
        languageName: result.target_language_name || toName,
        filePath: result.translated_file_path,
      })
    } else {
      run.toast(result.error || run.texts.failed, 'error')
    }
  } catch (error) {
    console.error('Translation failed:', error)
    run.toast(run.texts.failed, 'error')
  } finally {
    run.setTranslating(false)
  }
}
