export const supportedLanguages = [
  { code: 'en', name: 'English', nativeName: 'English' },
  { code: 'de', name: 'German', nativeName: 'Deutsch' },
  { code: 'nl', name: 'Dutch', nativeName: 'Nederlands' },
  { code: 'es', name: 'Spanish', nativeName: 'Español' },
  { code: 'fr', name: 'French', nativeName: 'Français' },
  { code: 'it', name: 'Italian', nativeName: 'Italiano' },
] as const

export type LanguageCode = (typeof supportedLanguages)[number]['code']
export type SupportedLanguage = (typeof supportedLanguages)[number]

export const namespaces = ['common', 'auth', 'settings', 'transcription', 'errors', 'app'] as const
export type Namespace = (typeof namespaces)[number]

export function isSupportedLanguage(text: unknown): text is LanguageCode {
  return supportedLanguages.some((l) => l.code === text)
}
