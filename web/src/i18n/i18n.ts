import i18next, { type BackendModule, type i18n as I18n } from 'i18next'
import { initReactI18next } from 'react-i18next'
import { namespaces, type LanguageCode, type Namespace } from './languages'
import { en } from './resources/en'
import type { TranslationTree } from './resources'

// English (the fallback) comes with the page's first script; each other language is a
// chunk of its own, loaded when it is first chosen.
const otherLanguages: Record<Exclude<LanguageCode, 'en'>, () => Promise<Record<Namespace, TranslationTree>>> = {
  de: () => import('./resources/de').then((m) => m.de),
  nl: () => import('./resources/nl').then((m) => m.nl),
  es: () => import('./resources/es').then((m) => m.es),
  fr: () => import('./resources/fr').then((m) => m.fr),
  it: () => import('./resources/it').then((m) => m.it),
}

const languageChunks: BackendModule = {
  type: 'backend',
  init() {},
  read(language, namespace, callback) {
    const load = otherLanguages[language as keyof typeof otherLanguages]
    if (!load) return callback(null, {})
    load().then(
      (trees) => callback(null, trees[namespace as Namespace] ?? {}),
      (error: unknown) => callback(error instanceof Error ? error : new Error(String(error)), false),
    )
  },
}

// The one translation instance of the page. Code outside components (error texts)
// calls `i18n.t` with prefixed keys such as "errors:connectivity.offline".
export const i18n: I18n = i18next.createInstance()
i18n.use(languageChunks).use(initReactI18next)

// Initialises the instance with the given language; a second call (English after a
// failed first attempt) only switches the language. Switching to a language loads its
// chunk first.
export async function initTranslations(language: LanguageCode): Promise<I18n> {
  if (i18n.isInitialized) {
    await i18n.changeLanguage(language)
    return i18n
  }
  await i18n.init({
    resources: { en },
    partialBundledLanguages: true,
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
