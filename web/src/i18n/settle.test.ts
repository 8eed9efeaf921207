import type { LanguageCode } from './languages'
import {
  chooseLanguage,
  languageFromLocale,
  settleLanguage,
  switchLanguage,
  type LanguageHost,
} from './settle'

// A host whose answers a case sets; it records what the settling asked and saved.
function fakeHost(opts: {
  saved?: string | null | Error
  locale?: string | Error
  saveFails?: boolean
}) {
  const calls: string[] = []
  const host: LanguageHost = {
    readSavedLanguage: async () => {
      calls.push('read')
      if (opts.saved instanceof Error) throw opts.saved
      return opts.saved
    },
    getSystemLocale: async () => {
      calls.push('locale')
      if (opts.locale instanceof Error) throw opts.locale
      return opts.locale ?? 'en-US'
    },
    saveLanguage: async (code) => {
      calls.push(`save ${code}`)
      if (opts.saveFails) throw new Error('settings.json is read-only')
    },
  }
  return { host, calls }
}

describe('settling the language', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
  afterEach(() => vi.restoreAllMocks())

  it.each<[string, Parameters<typeof fakeHost>[0], LanguageCode, string[]]>([
    ['saved French, host not asked', { saved: 'fr' }, 'fr', ['read']],
    ['first start on de-DE', { saved: null, locale: 'de-DE' }, 'de', ['read', 'locale', 'save de']],
    ['POSIX locale from the host', { saved: null, locale: 'de_DE.UTF-8' }, 'de', ['read', 'locale', 'save de']],
    ['upper-case tag', { saved: undefined, locale: 'NL' }, 'nl', ['read', 'locale', 'save nl']],
    ['unsupported system language is saved as English', { saved: null, locale: 'pt-BR' }, 'en', ['read', 'locale', 'save en']],
    ['"C" locale', { saved: null, locale: 'C' }, 'en', ['read', 'locale', 'save en']],
    ['empty saved text counts as none', { saved: '', locale: 'it-IT' }, 'it', ['read', 'locale', 'save it']],
    ['unknown saved code gives English and stays saved', { saved: 'xx' }, 'en', ['read']],
    ['saved code with the wrong case is not a code', { saved: 'DE' }, 'en', ['read']],
    ['failing save: detected language not used', { saved: null, locale: 'de-DE', saveFails: true }, 'en', ['read', 'locale', 'save de']],
    ['unreadable settings', { saved: new Error('no settings') }, 'en', ['read']],
    ['failing locale query', { saved: null, locale: new Error('no locale') }, 'en', ['read', 'locale']],
  ])('%s', async (_name, opts, expected, expectedCalls) => {
    const { host, calls } = fakeHost(opts)
    const init = vi.fn(async () => {})
    expect(await settleLanguage(host, init)).toBe(expected)
    expect(calls).toEqual(expectedCalls)
    expect(init).toHaveBeenLastCalledWith(expected)
  })

  it('logs the failure and initialises English', async () => {
    const { host } = fakeHost({ saved: null, locale: 'de-DE', saveFails: true })
    const init = vi.fn(async () => {})
    await settleLanguage(host, init)
    expect(init.mock.calls).toEqual([['en']])
    expect(console.error).toHaveBeenCalledWith('Failed to initialize language:', expect.any(Error))
  })

  it('falls back to English when initialising the chosen language fails', async () => {
    const { host } = fakeHost({ saved: 'fr' })
    const init = vi.fn(async (code: LanguageCode) => {
      if (code === 'fr') throw new Error('broken resources')
    })
    expect(await settleLanguage(host, init)).toBe('en')
    expect(init.mock.calls).toEqual([['fr'], ['en']])
  })

  it('chooseLanguage itself rejects on a failed save so the caller decides', async () => {
    await expect(chooseLanguage(fakeHost({ saved: null, locale: 'fr-CA', saveFails: true }).host)).rejects.toThrow(
      'read-only',
    )
  })

  it.each([
    ['de-DE', 'de'],
    ['en-US', 'en'],
    ['es_419', 'es'],
    ['fr_FR.UTF-8', 'fr'],
    ['sr@latin', 'sr'],
    ['  it  ', 'it'],
  ])('reads %s as %s', (tag, expected) => {
    expect(languageFromLocale(tag)).toBe(expected)
  })
})

describe('switching the language', () => {
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
  afterEach(() => vi.restoreAllMocks())

  it('switches the texts first, then saves', async () => {
    const order: string[] = []
    const ok = await switchLanguage(
      { saveLanguage: async (c) => order.push(`save ${c}`) },
      'it',
      async (c) => order.push(`change ${c}`),
    )
    expect(ok).toBe(true)
    expect(order).toEqual(['change it', 'save it'])
  })

  it.each([
    ['the save fails', 'it', true, ['it']],
    ['the code is not supported', 'pt', false, []],
  ])('answers false when %s', async (_name, code, saveFails, changed) => {
    const change = vi.fn(async () => {})
    const ok = await switchLanguage(
      {
        saveLanguage: async () => {
          if (saveFails) throw new Error('disk full')
        },
      },
      code,
      change,
    )
    expect(ok).toBe(false)
    expect(change.mock.calls.flat()).toEqual(changed)
    expect(console.error).toHaveBeenCalledWith('Failed to change language:', expect.any(Error))
  })
})
