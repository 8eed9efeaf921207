import { act, cleanup, render, screen } from '@testing-library/react'
import { Trans, useTranslation } from 'react-i18next'
import { i18n, initTranslations } from './i18n'
import { supportedLanguages } from './languages'
import { resources } from './resources'

beforeAll(() => initTranslations('en'))
afterEach(async () => {
  cleanup()
  await i18n.changeLanguage('en')
})

describe('text lookup', () => {
  it.each([
    ['en', 'common:time.seconds', 1, '1 second'],
    ['en', 'common:time.seconds', 2, '2 seconds'],
    ['en', 'common:time.seconds', 0, '0 seconds'],
    ['de', 'common:time.days', 1, '1 Tag'],
    ['de', 'common:time.days', 3, '3 Tage'],
    ['en', 'settings:messages.locationChanged', 1, 'Storage location changed successfully. 1 item moved.'],
    ['en', 'settings:messages.locationChanged', 0, 'Storage location changed successfully. 0 items moved.'],
    ['de', 'settings:messages.locationChanged', 1, 'Speicherort erfolgreich geändert. 1 Element verschoben.'],
    // French counts 0 as singular.
    ['fr', 'settings:messages.locationChanged', 0, 'Emplacement de stockage modifié. 0 élément déplacé.'],
    ['fr', 'settings:messages.locationChanged', 2, 'Emplacement de stockage modifié. 2 éléments déplacés.'],
    // Whole millions take their own form in French, Spanish and Italian.
    ['fr', 'settings:messages.locationChanged', 1000000, 'Emplacement de stockage modifié. 1000000 d’éléments déplacés.'],
    ['it', 'common:time.days', 1000000, '1000000 di giorni'],
    ['es', 'common:time.days', 1, '1 día'],
  ])('%s %s with count %d', async (language, key, count, expected) => {
    await i18n.changeLanguage(language)
    expect(i18n.t(key, { count })).toBe(expected)
  })

  it('shows a key that no language holds as its key path', () => {
    expect(i18n.t('errors:connectivity.nowhere')).toBe('errors:connectivity.nowhere')
    expect(i18n.t('nowhere.atAll')).toBe('common:nowhere.atAll')
  })

  it('inserts placeholder values as they are and leaves escaping to React', () => {
    expect(i18n.t('auth:forgotPassword.verifySubtitle', { email: 'a&b<c>@example.org' })).toBe(
      'Enter the 6-digit code sent to a&b<c>@example.org',
    )
  })

  it('serves unprefixed keys from the first bound namespace and prefixed keys from theirs', async () => {
    function Probe() {
      const { t } = useTranslation(['settings', 'common'])
      return (
        <p>
          {t('tabs.privacy')}|{t('common:buttons.cancel')}|{t('buttons.close')}
        </p>
      )
    }
    await i18n.changeLanguage('it')
    render(<Probe />)
    // Only the first bound namespace serves unprefixed keys; "buttons" is no settings group.
    expect(screen.getByText('Privacy|Annulla|settings:buttons.close')).toBeInTheDocument()
  })

  it('redraws component texts when the language changes', async () => {
    function Probe() {
      const { t } = useTranslation('auth')
      return <h1>{t('login.title')}</h1>
    }
    render(<Probe />)
    expect(screen.getByRole('heading')).toHaveTextContent('Welcome back')
    await act(() => i18n.changeLanguage('es'))
    expect(screen.getByRole('heading')).toHaveTextContent('Te damos la bienvenida de nuevo')
  })
})

describe('marked texts', () => {
  // The bold part as the resource marks it, for comparison with what <Trans> draws.
  const between = (text: string, open: string, close: string) => text.slice(text.indexOf(open) + open.length, text.indexOf(close))

  it.each(supportedLanguages.map((l) => l.code))('%s draws both marked texts with their elements', async (code) => {
    await i18n.changeLanguage(code)
    const { container, unmount } = render(
      <>
        <p data-testid="all">
          <Trans i18nKey="settings:privacy.warnAllWorkspacesDetail" components={[<strong key="0" />]} />
        </p>
        <p data-testid="one">
          <Trans i18nKey="settings:privacy.warnOneWorkspaceIntro" values={{ name: 'Team <A>' }} />
        </p>
      </>,
    )
    const privacy = resources[code].settings.privacy
    const bold = container.querySelectorAll('strong')
    expect(bold).toHaveLength(2)
    expect(bold[0]).toHaveTextContent(between(privacy.warnAllWorkspacesDetail, '<0>', '</0>'))
    expect(bold[1].textContent).toBe('Team <A>')
    expect(screen.getByTestId('all').textContent).not.toContain('<0>')
    expect(screen.getByTestId('one').textContent).not.toContain('<strong>')
    unmount()
  })
})
