export { i18n, initTranslations } from './i18n'
export { isSupportedLanguage, namespaces, supportedLanguages } from './languages'
export type { LanguageCode, Namespace, SupportedLanguage } from './languages'
export { LanguageProvider, useLanguage } from './LanguageProvider'
export type { LanguageContextValue } from './LanguageProvider'
export { LanguageSelector } from './LanguageSelector'
export type { LanguageSelectorProps } from './LanguageSelector'
export { fixedTexts } from './fixedTexts'
export {
  chooseLanguage,
  languageFromLocale,
  settleLanguage,
  switchLanguage,
} from './settle'
export type { LanguageHost } from './settle'
