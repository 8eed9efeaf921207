import i18next, { type i18n as I18n } from 'i18next'
import { initReactI18next } from 'react-i18next'
import { namespaces, type LanguageCode } from './languages'
import { resources } from './resources'

// The one translation instance of the page. Code outside components (error texts)
// calls `i18n.t` with prefixed keys such as "errors:connectivity.offline".
export const i18n: I18n = i18next.createInstance()
i18n.use(initReactI18next)

// Initialises the instance with the given language; a second call (English after a
// failed first attempt) only switches the language, since the resources never change.
export async function initTranslations(language: LanguageCode): Promise<I18n> {
  if (i18n.isInitialized) {
    await i18n.changeLanguage(language)
    return i18n
  }
  await i18n.init({
    resources,
    lng: language,
    fallbackLng: 'en',
    ns: [...namespaces],
    defaultNS: 'common',
    // React escapes on render; values go in as they are.
    interpolation: { escapeValue: false },
    // A key no language holds shows as "ns:key".
    appendNamespaceToMissingKey: true,
    returnNull: false,
    react: { useSuspense: false },
  })
  return i18n
}
