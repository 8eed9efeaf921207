import { act, render, renderHook, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { StrictMode } from 'react'
import { useTranslation } from 'react-i18next'
import { LanguageProvider, useLanguage } from './LanguageProvider'
import { LanguageSelector } from './LanguageSelector'
import type { LanguageHost } from './settle'

function host(saved: string | null, opts: { saveFails?: boolean } = {}) {
  const saves: string[] = []
  const value: LanguageHost = {
    readSavedLanguage: async () => saved,
    getSystemLocale: async () => 'de-DE',
    saveLanguage: async (code) => {
      saves.push(code)
      if (opts.saveFails) throw new Error('read-only settings')
    },
  }
  return { value, saves }
}

function Page() {
  const { t } = useTranslation('settings')
  const { currentLanguage } = useLanguage()
  return (
    <main>
      <h1>{t('header.title')}</h1>
      <output>{currentLanguage}</output>
      <LanguageSelector variant="full" />
    </main>
  )
}

describe('LanguageProvider', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
  afterEach(() => vi.restoreAllMocks())

  it('draws nothing until settled, then the page in the settled language, settling once', async () => {
    const h = host(null)
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    const slow: LanguageHost = { ...h.value, readSavedLanguage: () => gate.then(() => null) }
    const { container } = render(
      <StrictMode>
        <LanguageProvider host={slow}>
          <Page />
        </LanguageProvider>
      </StrictMode>,
    )
    expect(container).toBeEmptyDOMElement()
    await act(async () => release())
    expect(await screen.findByRole('heading')).toHaveTextContent('Einstellungen')
    expect(screen.getByRole('status')).toHaveTextContent('de')
    expect(h.saves).toEqual(['de'])
  })

  it('switches and saves from the selector', async () => {
    const h = host('en')
    render(
      <LanguageProvider host={h.value}>
        <Page />
      </LanguageProvider>,
    )
    const select = await screen.findByRole('combobox', { name: 'Select language' })
    expect([...select.querySelectorAll('option')].map((o) => o.textContent)).toEqual([
      'English (English)',
      'Deutsch (German)',
      'Nederlands (Dutch)',
      'Español (Spanish)',
      'Français (French)',
      'Italiano (Italian)',
    ])
    await userEvent.selectOptions(select, 'it')
    // The Italian texts are a chunk of their own, loaded on the switch.
    await vi.waitFor(() => expect(screen.getByRole('heading')).toHaveTextContent('Impostazioni'), { timeout: 10000 })
    expect(screen.getByRole('status')).toHaveTextContent('it')
    expect(select).toHaveValue('it')
    expect(h.saves).toEqual(['it'])
  })

  it('keeps the new texts but the old code when the save fails', async () => {
    const h = host('en', { saveFails: true })
    const { result } = renderHook(() => useLanguage(), {
      wrapper: ({ children }) => <LanguageProvider host={h.value}>{children}</LanguageProvider>,
    })
    await vi.waitFor(() => expect(result.current?.isInitialized).toBe(true))
    let answer: boolean | undefined
    await act(async () => {
      answer = await result.current.setLanguage('fr')
    })
    expect(answer).toBe(false)
    expect(result.current.currentLanguage).toBe('en')
    const { i18n } = await import('./i18n')
    expect(i18n.language).toBe('fr')
    await act(async () => {
      answer = await result.current.setLanguage('zz')
    })
    expect(answer).toBe(false)
    expect(i18n.language).toBe('fr')
  })

  it('lists native names only in the minimal variant and can drop the icon', async () => {
    render(
      <LanguageProvider host={host('nl').value}>
        <LanguageSelector showIcon={false} className="justify-end" />
      </LanguageProvider>,
    )
    const select = await screen.findByRole('combobox')
    expect(select).toHaveValue('nl')
    expect([...select.querySelectorAll('option')].map((o) => o.textContent)).toEqual([
      'English', 'Deutsch', 'Nederlands', 'Español', 'Français', 'Italiano',
    ])
    expect(select.parentElement?.querySelector('svg')).toBeNull()
  })

  it('refuses to be used outside the provider', () => {
    expect(() => renderHook(() => useLanguage())).toThrow('useLanguage must be used within LanguageProvider')
  })
})
