import { render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { installFakeHost, type FakeHost } from '../bridge/fakeHost'
import type { LanguagePair, TranslationPackage } from '../bridge/types'
import { initTranslations } from '../i18n/i18n'
import { targetLanguages, translationSource } from './languageChoice'
import { TranslateModal } from './TranslateModal'

const pair = (from: string, to: string, toName: string): LanguagePair => ({
  from_code: from,
  from_name: from,
  to_code: to,
  to_name: toName,
})
const pkg = (from: string, to: string, toName: string, installed = false): TranslationPackage => ({
  ...pair(from, to, toName),
  installed,
})

let host: FakeHost
let installed: LanguagePair[]

beforeAll(() => initTranslations('en'))
beforeEach(() => {
  installed = []
  host = installFakeHost({
    get_translation_languages: () => installed,
    get_available_translation_packages: () => [
      pkg('en', 'es', 'Spanish'),
      pkg('en', 'ca', 'Catalan', true),
      pkg('de', 'en', 'English'),
      pkg('es', 'en', 'English'),
    ],
    install_translation_package: ({ fromCode, toCode }) => {
      installed = [...installed, pair(String(fromCode), String(toCode), 'Spanish')]
      return { success: true, error: null }
    },
  })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  host.uninstall()
  vi.restoreAllMocks()
})

function renderModal(sourceLanguage = 'en') {
  const props = { onClose: vi.fn(), onTranslate: vi.fn() }
  const view = render(<TranslateModal isOpen sourceLanguage={sourceLanguage} {...props} />)
  return { ...props, view, user: userEvent.setup() }
}

const packageRows = () =>
  within(screen.getByTestId('translation-packages'))
    .queryAllByRole('listitem')
    .map((row) => row.textContent)

describe('choosing', () => {
  it('translation source: a real code is kept, anything else means English', () => {
    const cases: [string | null | undefined, string][] = [
      ['de', 'de'],
      ['ast', 'ast'],
      ['auto', 'en'],
      ['', 'en'],
      [null, 'en'],
      [undefined, 'en'],
      ['EN', 'en'],
      ['../x', 'en'],
    ]
    for (const [given, source] of cases) expect(translationSource(given)).toBe(source)
  })

  it('targets: one per code in first order, named by the last pair', () => {
    expect(targetLanguages([pair('en', 'es', 'Spanish'), pair('en', 'ca', 'Catalan'), pair('en', 'es', 'Español')])).toEqual([
      { code: 'es', name: 'Español' },
      { code: 'ca', name: 'Catalan' },
    ])
  })

  it('offers the pairs from the source language and hands on the chosen pair', async () => {
    installed = [pair('en', 'es', 'Spanish'), pair('de', 'fr', 'French'), pair('en', 'ca', 'Catalan')]
    const { user, onTranslate, onClose } = renderModal()
    const select = await screen.findByRole('combobox', { name: 'Target Language' })
    expect([...select.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Select language...', 'Spanish', 'Catalan'])
    expect(screen.getByRole('button', { name: 'Translate' })).toBeDisabled()

    await user.selectOptions(select, 'ca')
    await user.click(screen.getByRole('button', { name: 'Translate' }))
    expect(onTranslate).toHaveBeenCalledWith('ca', 'Catalan', 'en')
    expect(onClose).toHaveBeenCalled()
  })

  it('a transcript in another language offers that language’s pairs and packages', async () => {
    installed = [pair('en', 'es', 'Spanish')]
    const { user } = renderModal('es')
    await screen.findByText('Available Language Packages')
    expect(packageRows()).toEqual(['Englishen' + 'Install'])
    await user.click(screen.getByRole('button', { name: 'Install English' }))
    expect(host.callsOf('install_translation_package')[0].args).toEqual({ fromCode: 'es', toCode: 'en' })
  })

  it('cancel, Escape and the packages link', async () => {
    installed = [pair('en', 'es', 'Spanish')]
    const { user, onClose, onTranslate } = renderModal()
    await user.click(await screen.findByRole('button', { name: '+ Add more languages' }))
    expect(await screen.findByText('No translation packages installed. Download a language package to enable translation.')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Translate' })).toBeNull()
    await user.click(screen.getByRole('button', { name: 'Back to translate' }))
    await user.keyboard('{Escape}')
    expect(onClose).toHaveBeenCalledTimes(1)
    expect(onTranslate).not.toHaveBeenCalled()
  })
})

describe('packages', () => {
  it('with nothing from the source it opens on the packages of that source', async () => {
    installed = [pair('de', 'en', 'English')]
    renderModal()
    await waitFor(() => expect(packageRows()).toEqual(['Spanishes' + 'Install', 'Catalanca' + 'Installed']))
    expect(screen.queryByText('Back to translate')).toBeNull()
  })

  it('an install reloads the languages and returns to the choice', async () => {
    const { user } = renderModal()
    await user.click(await screen.findByRole('button', { name: 'Install Spanish' }))
    const select = await screen.findByRole('combobox', { name: 'Target Language' })
    expect([...select.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Select language...', 'Spanish'])
    expect(host.callsOf('get_translation_languages')).toHaveLength(2)
  })

  it.each([
    ['the answer’s error', () => ({ success: false, error: 'PackageKit (pkcon) is not available.' }), 'PackageKit (pkcon) is not available.'],
    ['no error text', () => ({ success: false, error: null }), 'Installation failed'],
    ['a failed call', () => { throw 'Failed to spawn translate: No such file' }, 'Failed to spawn translate: No such file'],
  ])('an install failure shows %s and stays on the packages', async (_, answer, text) => {
    host.handle('install_translation_package', answer)
    const { user } = renderModal()
    await user.click(await screen.findByRole('button', { name: 'Install Spanish' }))
    expect(await screen.findByRole('alert')).toHaveTextContent(text)
    expect(screen.getByText('Available Language Packages')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Install Spanish' })).toBeEnabled()
  })

  it('a failed listing looks like nothing installed', async () => {
    host.fail('get_translation_languages', 'translate failed: boom')
    host.fail('get_available_translation_packages', 'translate failed: boom')
    renderModal()
    expect(await screen.findByText('No packages available.')).toBeInTheDocument()
    expect(screen.queryByRole('alert')).toBeNull()
  })
})
