import { isSupportedLanguage, type LanguageCode } from './languages'

// What the language settling needs of the host; wired to the command bridge by the root.
export interface LanguageHost {
  /** The saved `ui_language`, or null/absent/empty when none is saved. */
  readSavedLanguage(): Promise<string | null | undefined>
  /** The system's preferred language tag, e.g. "de-DE" (a POSIX "de_DE.UTF-8" is accepted too). */
  getSystemLocale(): Promise<string>
  /** Stores the code as `ui_language` in the settings. */
  saveLanguage(code: LanguageCode): Promise<unknown>
}

// "de-DE", "de_DE.UTF-8" and "DE" all give "de".
export function languageFromLocale(tag: string): string {
  return tag.trim().split(/[-_.@]/, 1)[0].toLowerCase()
}

// The saved, detected or default language. A detected language is saved at once and is
// only used when the save succeeded; a saved code we do not know gives English unsaved.
export async function chooseLanguage(host: LanguageHost): Promise<LanguageCode> {
  const saved = await host.readSavedLanguage()
  let chosen: string
  if (saved === null || saved === undefined || saved === '') {
    const detected = languageFromLocale(await host.getSystemLocale())
    chosen = isSupportedLanguage(detected) ? detected : 'en'
    await host.saveLanguage(chosen as LanguageCode)
  } else {
    chosen = saved
  }
  return isSupportedLanguage(chosen) ? chosen : 'en'
}

// Settles the language once per page: any failure ends in English for this run.
export async function settleLanguage(
  host: LanguageHost,
  init: (code: LanguageCode) => Promise<unknown>,
): Promise<LanguageCode> {
  try {
    const chosen = await chooseLanguage(host)
    await init(chosen)
    return chosen
  } catch (error) {
    console.error('Failed to initialize language:', error)
    await init('en')
    return 'en'
  }
}

// Switches the texts first, then saves; answers whether both worked. When only the save
// fails the texts stay switched and the caller keeps its old code.
export async function switchLanguage(
  host: Pick<LanguageHost, 'saveLanguage'>,
  code: string,
  change: (code: LanguageCode) => Promise<unknown>,
): Promise<boolean> {
  try {
    if (!isSupportedLanguage(code)) throw new Error(`Unsupported language: ${code}`)
    await change(code)
    await host.saveLanguage(code)
    return true
  } catch (error) {
    console.error('Failed to change language:', error)
    return false
  }
}
