import { act, fireEvent, render, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { initTranslations } from '../i18n/i18n'
import { LanguageProvider } from '../i18n/LanguageProvider'
import { AuthProvider, useAuth } from './AuthContext'
import { ConnectedLoginPage } from './ConnectedLoginPage'
import { LoginPage, type LoginPageProps } from './LoginPage'
import { resetLoginPageMemory } from './loginPageMemory'
import { createAuthServices, type AuthServices } from './services'
import { configFor, fakeHost, startStandin, type Standin } from './testing'

const languageHost = { readSavedLanguage: async () => 'en', getSystemLocale: async () => 'en', saveLanguage: async () => {} }

beforeAll(() => initTranslations('en'))
beforeEach(() => {
  resetLoginPageMemory()
  localStorage.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement
const button = (name: string | RegExp) => screen.getByRole('button', { name })

describe('login page on its own', () => {
  async function page(overrides: Partial<LoginPageProps> = {}) {
    const calls: string[] = []
    const props: LoginPageProps = {
      onSignIn: async (email) => void calls.push(`signIn ${email}`),
      onOAuthSignIn: async (p) => void calls.push(`oauth ${p}`),
      onSignUp: async (email, _pw, name, country) => {
        calls.push(`signUp ${email} ${name} ${country}`)
        return { needsEmailConfirmation: true }
      },
      onForgotPassword: async (email) => void calls.push(`forgot ${email}`),
      onConfirmPasswordRecovery: async (email, code) => void calls.push(`confirm ${email} ${code}`),
      onClearError: () => {},
      isLoading: false,
      error: null,
      lookupCountry: async () => 'Norway',
      openContactPage: () => void calls.push('contact'),
      ...overrides,
    }
    render(
      <LanguageProvider host={languageHost}>
        <LoginPage {...props} />
      </LanguageProvider>,
    )
    await screen.findByRole('heading', { level: 1 })
    return calls
  }

  async function toVerify(user: ReturnType<typeof userEvent.setup>) {
    await user.click(button('Forgot password?'))
    await user.type(field('Email'), 'ada@example.com')
    await user.click(button('Send Recovery Code'))
  }

  it('keeps only six digits in the recovery code and refuses five', async () => {
    const user = userEvent.setup()
    const calls = await page()
    await toVerify(user)
    await user.type(field('Recovery code'), '12a 3-4567')
    expect(field('Recovery code').value).toBe('123456')
    await user.clear(field('Recovery code'))
    await user.type(field('Recovery code'), '12345')
    await user.type(field('New password'), 'brand new')
    await user.type(field('Confirm new password'), 'brand new')
    await user.click(button('Reset Password'))
    expect(screen.getByRole('alert')).toHaveTextContent('Recovery code must be 6 digits')
    expect(calls).toEqual(['forgot ada@example.com'])
  })

  const verifyRefusals: [string, string, string, string][] = [
    ['short new password', 'short', 'short', 'New password must be at least 6 characters'],
    ['different confirmation', 'brand new', 'brand old', "New passwords don't match"],
  ]
  it.each(verifyRefusals)('refuses a %s before asking anyone', async (_name, pw, confirm, text) => {
    const user = userEvent.setup()
    const calls = await page()
    await toVerify(user)
    await user.type(field('Recovery code'), '123456')
    await user.type(field('New password'), pw)
    await user.type(field('Confirm new password'), confirm)
    // The browser's own length check would stop the short one first; the page checks too.
    field('New password').removeAttribute('minlength')
    await user.click(button('Reset Password'))
    expect(screen.getByRole('alert')).toHaveTextContent(text)
    expect(calls).toEqual(['forgot ada@example.com'])
  })

  it('counts the resend down from 60 s; changing the address stops it and shows the field again', async () => {
    await page()
    // fireEvent rather than user-event: the latter waits on timers that are fake here.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const press = (name: string | RegExp) => act(async () => void fireEvent.click(button(name)))
    await press('Forgot password?')
    fireEvent.change(field('Email'), { target: { value: 'ada@example.com' } })
    await press('Send Recovery Code')
    expect(screen.getByRole('status')).toHaveTextContent('Recovery code sent! Enter it below to reset your password.')
    expect(button('Resend code in 60s')).toBeDisabled()
    await act(() => vi.advanceTimersByTimeAsync(1000))
    expect(button('Resend code in 59s')).toBeDisabled()
    for (let s = 0; s < 59; s++) await act(() => vi.advanceTimersByTimeAsync(1000))
    expect(button('Resend code')).toBeEnabled()
    await press('Resend code')
    expect(screen.getByRole('status')).toHaveTextContent('A new recovery code was sent. Please check your inbox.')
    expect(button('Resend code in 60s')).toBeDisabled()
    await press('Change email address')
    expect(field('Email').value).toBe('ada@example.com')
    expect(screen.queryByRole('button', { name: /Resend code/ })).toBeNull()
  })

  it('keeps the e-mail and name but not the passwords when switching from sign-up to sign-in', async () => {
    const user = userEvent.setup()
    await page()
    await user.click(button('Sign up'))
    await user.type(field('Full name'), 'Ada L')
    await user.type(field('Email'), 'ada@example.com')
    await user.type(field('Password'), 'secret1')
    await user.type(field('Confirm password'), 'secret2')
    await user.click(button('Create Account'))
    expect(screen.getByRole('alert')).toHaveTextContent("Passwords don't match")
    await user.click(button('Sign in'))
    expect(field('Email').value).toBe('ada@example.com')
    expect(field('Password').value).toBe('')
    expect(screen.queryByRole('alert')).toBeNull()
    await user.click(button('Sign up'))
    expect(field('Full name').value).toBe('Ada L')
  })

  it('shows every password in clear text once the eye is pressed, also in the verify step', async () => {
    const user = userEvent.setup()
    await page()
    await user.click(button('Show password'))
    expect(field('Password').type).toBe('text')
    await toVerify(user)
    expect(field('New password').type).toBe('text')
    expect(field('Confirm new password').type).toBe('text')
  })

  it('disables the form and the providers while busy but keeps the links', async () => {
    await page({ isLoading: true })
    expect(field('Email')).toBeDisabled()
    expect(button(/Signing in/)).toBeDisabled()
    expect(button('Google')).toBeDisabled()
    expect(button('Contact us')).toBeEnabled()
    expect(button('Sign up')).toBeEnabled()
  })

  it('sends the providers and the contact page to their operations', async () => {
    const user = userEvent.setup()
    const calls = await page()
    await user.click(button('Google'))
    await user.click(button('Microsoft'))
    await user.click(button('Contact us'))
    expect(calls).toEqual(['oauth google', 'oauth azure', 'contact'])
  })
})

describe('login page with the sign-in state and the stand-in', () => {
  let standin: Standin
  let services: AuthServices
  const password = 'correct horse'

  beforeAll(async () => {
    standin = await startStandin(['--confirm-email'])
  })
  afterAll(() => standin.stop())
  beforeEach(async () => {
    await standin.control('/reset', {})
    services = createAuthServices(configFor(standin), fakeHost().host, { storage: localStorage, wait: async () => {} })
  })

  // What the root shows: the loading screen covers the page during every operation.
  function Root() {
    const auth = useAuth()
    if (auth.isLoading) return <p>{auth.loadingMessage}</p>
    if (!auth.isAuthenticated) return <ConnectedLoginPage services={services} />
    return <p>frame of {auth.user?.email}</p>
  }

  function mount() {
    render(
      <LanguageProvider host={languageHost}>
        <AuthProvider services={services}>
          <Root />
        </AuthProvider>
      </LanguageProvider>,
    )
  }

  it('signs up, keeps the page\'s message across the loading screen, and signs in once confirmed', async () => {
    const user = userEvent.setup()
    mount()
    await user.click(await screen.findByRole('button', { name: 'Sign up' }))
    await user.type(field('Full name'), 'Ada L')
    await user.type(field('Email'), 'ada@example.com')
    await user.type(field('Password'), password)
    await user.type(field('Confirm password'), password)
    await user.click(button('Create Account'))
    expect(await screen.findByText('Check your email to confirm your account!')).toBeInTheDocument()
    expect(field('Email').value).toBe('ada@example.com')
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Welcome back')
    await fetch((await standin.mail('ada@example.com'))!.link!)
    await user.type(field('Password'), password)
    await user.click(button('Sign In'))
    expect(await screen.findByText('frame of ada@example.com')).toBeInTheDocument()
  })

  it('shows the sign-in state\'s text for a failed sign-in', async () => {
    await standin.control('/users', { email: 'ada@example.com', password })
    const user = userEvent.setup()
    mount()
    await user.type(await screen.findByLabelText('Email'), 'ada@example.com')
    await user.type(field('Password'), 'wrong one')
    await user.click(button('Sign In'))
    expect(await screen.findByRole('alert')).toHaveTextContent('Invalid login credentials')
  })

  it('recovers a password with the mailed code and signs in with the new one', async () => {
    await standin.control('/users', { email: 'ada@example.com', password })
    const user = userEvent.setup()
    mount()
    await user.click(await screen.findByRole('button', { name: 'Forgot password?' }))
    await user.type(field('Email'), 'ada@example.com')
    await user.click(button('Send Recovery Code'))
    expect(await screen.findByText('Enter the 6-digit code sent to ada@example.com', { selector: 'p.text-xs' })).toBeInTheDocument()
    const { code } = (await standin.mail('ada@example.com'))!
    await user.type(field('Recovery code'), code!)
    await user.type(field('New password'), 'brand new')
    await user.type(field('Confirm new password'), 'brand new')
    await user.click(button('Reset Password'))
    expect(await screen.findByText('Password reset successful. Please sign in with your new password.')).toBeInTheDocument()
    expect(field('Email').value).toBe('ada@example.com')
    await user.type(field('Password'), 'brand new')
    await user.click(button('Sign In'))
    expect(await screen.findByText('frame of ada@example.com')).toBeInTheDocument()
  })
})
