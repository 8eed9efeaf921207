import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react'
import { I18nextProvider } from 'react-i18next'
import { i18n, initTranslations } from './i18n'
import { supportedLanguages, type LanguageCode, type SupportedLanguage } from './languages'
import { settleLanguage, switchLanguage, type LanguageHost } from './settle'

export interface LanguageContextValue {
  currentLanguage: LanguageCode
  setLanguage: (code: string) => Promise<boolean>
  supportedLanguages: readonly SupportedLanguage[]
  isInitialized: boolean
}

// Exported so tests can render below an already settled language.
export const LanguageContext = createContext<LanguageContextValue | null>(null)

// Outermost component of the page: draws nothing until the language is settled.
export function LanguageProvider({ host, children }: { host: LanguageHost; children: ReactNode }) {
  const [currentLanguage, setCurrentLanguage] = useState<LanguageCode>('en')
  const [isInitialized, setIsInitialized] = useState(false)
  const started = useRef(false)
  const hostRef = useRef(host)
  hostRef.current = host

  useEffect(() => {
    // Once per page load, also under StrictMode's doubled effects.
    if (started.current) return
    started.current = true
    void settleLanguage(hostRef.current, initTranslations).then((code) => {
      setCurrentLanguage(code)
      setIsInitialized(true)
    })
  }, [])

  const setLanguage = useCallback(async (code: string) => {
    const ok = await switchLanguage(hostRef.current, code, (c) => i18n.changeLanguage(c))
    if (ok) setCurrentLanguage(code as LanguageCode)
    return ok
  }, [])

  const value = useMemo<LanguageContextValue>(
    () => ({ currentLanguage, setLanguage, supportedLanguages, isInitialized }),
    [currentLanguage, setLanguage, isInitialized],
  )

  if (!isInitialized) return null
  return (
    <I18nextProvider i18n={i18n}>
      <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>
    </I18nextProvider>
  )
}

export function useLanguage(): LanguageContextValue {
  const value = useContext(LanguageContext)
  if (!value) throw new Error('useLanguage must be used within LanguageProvider')
  return value
}
