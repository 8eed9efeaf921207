// The page a signed-out user sees: password sign-in, browser sign-in, sign-up
// and recovery by a six-digit code, beside a column presenting the app.
import {
  AlertCircle,
  Captions,
  CheckCircle2,
  Eye,
  EyeOff,
  Languages,
  Loader2,
  Lock,
  Mail,
  Mic,
  ShieldCheck,
  Sparkles,
  User,
  Zap,
  type LucideIcon,
} from 'lucide-react'
import { useEffect, useState, type FormEvent, type InputHTMLAttributes, type ReactNode } from 'react'
import { useTranslation } from 'react-i18next'
import { LanguageSelector } from '../i18n/LanguageSelector'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import type { OAuthProvider, RegisterResult } from './AuthContext'
import { openContactPage } from './contactPage'
import { getAuthServices } from './services'
import { readLoginPageMemory, writeLoginPageMemory, type LoginMode, type LoginPageMemory, type RecoveryStep } from './loginPageMemory'

export interface LoginPageProps {
  onSignIn(email: string, password: string): Promise<void>
  onOAuthSignIn(provider: OAuthProvider): Promise<void>
  onSignUp(email: string, password: string, fullName: string, country?: string): Promise<RegisterResult>
  onForgotPassword(email: string): Promise<void>
  onConfirmPasswordRecovery(email: string, code: string, newPassword: string): Promise<void>
  onClearError(): void
  isLoading: boolean
  error: string | null
  /** The country for a new account; answers null when unknown. The page's services by default. */
  lookupCountry?(): Promise<string | null>
  /** Opens the product site's contact page. The page's services by default. */
  openContactPage?(): void
}

const resendSeconds = 60
const minPasswordLength = 6

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '')

// Page state that outlives the loading screen lives in the page memory.
function useRemembered<K extends keyof LoginPageMemory>(key: K): [LoginPageMemory[K], (v: LoginPageMemory[K]) => void] {
  const [value, setValue] = useState<LoginPageMemory[K]>(() => readLoginPageMemory()[key])
  const set = (next: LoginPageMemory[K]) => {
    writeLoginPageMemory({ [key]: next } as Partial<LoginPageMemory>)
    setValue(next)
  }
  return [value, set]
}

export function LoginPage(props: LoginPageProps) {
  const { t } = useTranslation('auth')
  const [mode, setModeValue] = useRemembered('mode')
  const [step, setStep] = useRemembered('step')
  const [email, setEmail] = useRemembered('email')
  const [fullName, setFullName] = useRemembered('fullName')
  const [pageError, setPageError] = useRemembered('pageError')
  const [success, setSuccess] = useRemembered('success')
  const [password, setPassword] = useState('')
  const [confirmPassword, setConfirmPassword] = useState('')
  const [code, setCode] = useState('')
  const [newPassword, setNewPassword] = useState('')
  const [confirmNewPassword, setConfirmNewPassword] = useState('')
  const [countdown, setCountdown] = useState(0)
  const [showPasswords, setShowPasswords] = useState(false)
  const [busyFlag, setBusyFlag] = useState(false)

  const busy = busyFlag || props.isLoading
  const shownError = props.error || pageError
  const verifying = mode === 'forgot-password' && step === 'verify'

  useEffect(() => {
    if (!verifying || countdown <= 0) return
    const timer = setTimeout(() => setCountdown((c) => Math.max(0, c - 1)), 1000)
    return () => clearTimeout(timer)
  }, [verifying, countdown])

  const clearMessages = () => {
    setPageError(null)
    setSuccess(null)
  }

  const resetForm = () => {
    setPassword('')
    setConfirmPassword('')
    setCode('')
    setNewPassword('')
    setConfirmNewPassword('')
    clearMessages()
  }

  const changeMode = (next: LoginMode) => {
    props.onClearError()
    setModeValue(next)
    setStep('request')
    setCountdown(0)
    resetForm()
  }

  const changeEmail = () => {
    props.onClearError()
    setStep('request')
    setCode('')
    setNewPassword('')
    setConfirmNewPassword('')
    setCountdown(0)
    clearMessages()
  }

  const run = async (action: () => Promise<void>, fallback: string) => {
    setBusyFlag(true)
    try {
      await action()
    } catch (error) {
      setPageError(errorMessage(error) || fallback)
    } finally {
      setBusyFlag(false)
    }
  }

  const submit = async (event: FormEvent) => {
    event.preventDefault()
    props.onClearError()
    clearMessages()
    if (mode === 'login') {
      await run(() => props.onSignIn(email, password), t('flowErrors.loginFailed'))
    } else if (mode === 'signup') {
      if (password !== confirmPassword) return setPageError(t('validation.passwordsDoNotMatch'))
      if (password.length < minPasswordLength) return setPageError(t('validation.passwordTooShort'))
      await run(async () => {
        const country = await (props.lookupCountry ?? (() => getAuthServices().network.getCountryFromIP()))()
        await props.onSignUp(email, password, fullName, country ?? undefined)
        changeModeAfterSignUp()
      }, t('errors.registrationFailed'))
    } else if (step === 'request') {
      await run(async () => {
        await props.onForgotPassword(email)
        setSuccess(t('forgotPassword.codeSentEnterBelow'))
        setStep('verify')
        setCountdown(resendSeconds)
      }, t('errors.resetFailed'))
    } else {
      const trimmed = code.trim()
      if (!/^\d{6}$/.test(trimmed)) return setPageError(t('validation.recoveryCodeInvalid'))
      if (newPassword.length < minPasswordLength) return setPageError(t('validation.newPasswordTooShort'))
      if (newPassword !== confirmNewPassword) return setPageError(t('validation.newPasswordsDoNotMatch'))
      await run(async () => {
        await props.onConfirmPasswordRecovery(email, trimmed, newPassword)
        setModeValue('login')
        setStep('request')
        setCountdown(0)
        setPassword('')
        setConfirmPassword('')
        setCode('')
        setNewPassword('')
        setConfirmNewPassword('')
        setPageError(null)
        setSuccess(t('success.passwordResetSignIn'))
      }, t('errors.resetFailed'))
    }
  }

  // The e-mail and the name stay for signing in once the account is confirmed.
  const changeModeAfterSignUp = () => {
    setModeValue('login')
    setStep('request')
    resetForm()
    setSuccess(t('success.checkEmail'))
  }

  const resend = async () => {
    if (email.trim() === '' || countdown > 0) return
    clearMessages()
    await run(async () => {
      await props.onForgotPassword(email)
      setSuccess(t('forgotPassword.codeResent'))
      setCountdown(resendSeconds)
    }, t('flowErrors.resendRecoveryFailed'))
  }

  const oauth = (provider: OAuthProvider) => {
    props.onClearError()
    // The sign-in state shows the failure; nothing more to do here.
    props.onOAuthSignIn(provider).catch(() => {})
  }

  const title = mode === 'login' ? t('login.title') : mode === 'signup' ? t('signup.title') : t('forgotPassword.title')
  const subtitle =
    mode === 'login'
      ? t('login.subtitle')
      : mode === 'forgot-password'
        ? step === 'request'
          ? t('forgotPassword.subtitle')
          : t('forgotPassword.verifySubtitle', { email })
        : null
  const submitLabel = {
    login: [t('login.signIn'), t('login.signingIn')],
    signup: [t('signup.createAccount'), t('signup.creatingAccount')],
    request: [t('forgotPassword.sendCode'), t('forgotPassword.sendingCode')],
    verify: [t('forgotPassword.resetPassword'), t('forgotPassword.resettingPassword')],
  }[mode === 'forgot-password' ? step : mode]
  const passwordType = showPasswords ? 'text' : 'password'
  const showEmail = mode !== 'forgot-password' || step === 'request'

  return (
    <div className="login-container flex h-full min-h-screen w-full bg-white">
      <HeroColumn />
      <div className="login-right-column relative flex w-full flex-col items-center justify-center overflow-y-auto bg-white px-6 py-10 lg:w-1/2">
        <div className="absolute right-4 top-4">
          <LanguageSelector variant="minimal" />
        </div>
        <div className="login-form-container w-full max-w-[24rem]">
          <img src="/logo.svg" alt={t('app:sidebar.logoAlt')} width={160} className="mx-auto mb-6 w-40" />
          <h1 className="text-center text-2xl font-semibold text-foreground">{title}</h1>
          {subtitle && <p className="mt-1 text-center text-sm text-muted-foreground">{subtitle}</p>}

          {shownError && (
            <div role="alert" className="mt-4 flex items-start gap-2 rounded-md border border-red-200 bg-red-50 p-3 text-sm text-red-700">
              <AlertCircle aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
              <span>{shownError}</span>
            </div>
          )}
          {success && (
            <div role="status" className="mt-4 flex items-start gap-2 rounded-md border border-green-200 bg-green-50 p-3 text-sm text-green-700">
              <CheckCircle2 aria-hidden="true" className="mt-0.5 size-4 shrink-0" />
              <span>{success}</span>
            </div>
          )}

          <form className="mt-6 flex flex-col gap-4" onSubmit={(e) => void submit(e)}>
            {mode === 'signup' && (
              <Field id="full-name" label={t('signup.fullName')} icon={User}>
                <Input
                  id="full-name"
                  icon
                  value={fullName}
                  onChange={(e) => setFullName(e.target.value)}
                  placeholder={t('signup.fullNamePlaceholder')}
                  autoComplete="name"
                  disabled={busy}
                />
              </Field>
            )}
            {showEmail && (
              <Field id="email" label={t('login.email')} icon={Mail}>
                <Input
                  id="email"
                  icon
                  type="email"
                  required
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                  placeholder={t('login.emailPlaceholder')}
                  autoComplete="email"
                  disabled={busy}
                />
              </Field>
            )}
            {verifying && <p className="text-xs text-muted-foreground">{t('forgotPassword.verifySubtitle', { email })}</p>}
            {(mode === 'login' || mode === 'signup') && (
              <Field
                id="password"
                label={t('login.password')}
                icon={Lock}
                aside={
                  mode === 'login' && (
                    <button type="button" className="text-xs text-primary hover:underline" onClick={() => changeMode('forgot-password')}>
                      {t('login.forgotPassword')}
                    </button>
                  )
                }
                trailing={
                  <button
                    type="button"
                    aria-label={showPasswords ? t('login.hidePassword') : t('login.showPassword')}
                    className="absolute right-3 top-1/2 -translate-y-1/2 text-muted-foreground"
                    onClick={() => setShowPasswords(!showPasswords)}
                  >
                    {showPasswords ? <EyeOff className="size-4" /> : <Eye className="size-4" />}
                  </button>
                }
              >
                <Input
                  id="password"
                  icon
                  type={passwordType}
                  required
                  minLength={mode === 'signup' ? minPasswordLength : undefined}
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  placeholder={mode === 'login' ? t('login.passwordPlaceholder') : t('signup.passwordPlaceholder')}
                  autoComplete={mode === 'login' ? 'current-password' : 'new-password'}
                  disabled={busy}
                />
              </Field>
            )}
            {verifying && (
              <>
                <Field id="recovery-code" label={t('forgotPassword.recoveryCode')} icon={Lock}>
                  <Input
                    id="recovery-code"
                    icon
                    required
                    inputMode="numeric"
                    autoComplete="one-time-code"
                    value={code}
                    onChange={(e) => setCode(e.target.value.replace(/\D/g, '').slice(0, 6))}
                    placeholder={t('forgotPassword.recoveryCodePlaceholder')}
                    disabled={busy}
                  />
                </Field>
                <Field id="new-password" label={t('forgotPassword.newPassword')} icon={Lock}>
                  <Input
                    id="new-password"
                    icon
                    type={passwordType}
                    required
                    minLength={minPasswordLength}
                    value={newPassword}
                    onChange={(e) => setNewPassword(e.target.value)}
                    placeholder={t('forgotPassword.newPasswordPlaceholder')}
                    autoComplete="new-password"
                    disabled={busy}
                  />
                </Field>
                <Field id="confirm-new-password" label={t('forgotPassword.confirmNewPassword')} icon={Lock}>
                  <Input
                    id="confirm-new-password"
                    icon
                    type={passwordType}
                    required
                    value={confirmNewPassword}
                    onChange={(e) => setConfirmNewPassword(e.target.value)}
                    placeholder={t('forgotPassword.confirmNewPasswordPlaceholder')}
                    autoComplete="new-password"
                    disabled={busy}
                  />
                </Field>
              </>
            )}
            {mode === 'signup' && (
              <Field id="confirm-password" label={t('signup.confirmPassword')} icon={Lock}>
                <Input
                  id="confirm-password"
                  icon
                  type={passwordType}
                  required
                  value={confirmPassword}
                  onChange={(e) => setConfirmPassword(e.target.value)}
                  placeholder={t('signup.confirmPasswordPlaceholder')}
                  autoComplete="new-password"
                  disabled={busy}
                />
              </Field>
            )}
            <Button type="submit" className="w-full" disabled={busy}>
              {busy && <Loader2 aria-hidden="true" className="animate-spin" />}
              {busy ? submitLabel[1] : submitLabel[0]}
            </Button>
          </form>

          {mode === 'login' && (
            <>
              <div className="my-6 flex items-center gap-3 text-xs uppercase text-muted-foreground">
                <span className="h-px flex-1 bg-border" />
                {t('login.orContinueWith')}
                <span className="h-px flex-1 bg-border" />
              </div>
              <div className="grid grid-cols-2 gap-3">
                <Button type="button" variant="outline" disabled={busy} onClick={() => oauth('google')}>
                  <GoogleMark />
                  {t('login.providerGoogle')}
                </Button>
                <Button type="button" variant="outline" disabled={busy} onClick={() => oauth('azure')}>
                  <MicrosoftMark />
                  {t('login.providerMicrosoft')}
                </Button>
              </div>
            </>
          )}

          <div className="mt-6 flex flex-col items-center gap-2 text-sm text-muted-foreground">
            {mode === 'forgot-password' && (
              <>
                {step === 'verify' && (
                  <div className="flex gap-4">
                    <button
                      type="button"
                      className="text-primary hover:underline disabled:opacity-50"
                      disabled={busy || countdown > 0}
                      onClick={() => void resend()}
                    >
                      {countdown > 0 ? t('forgotPassword.resendCodeIn', { seconds: countdown }) : t('forgotPassword.resendCode')}
                    </button>
                    <button type="button" className="text-primary hover:underline disabled:opacity-50" disabled={busy} onClick={changeEmail}>
                      {t('forgotPassword.changeEmail')}
                    </button>
                  </div>
                )}
                <button type="button" className="text-primary hover:underline" onClick={() => changeMode('login')}>
                  {'← '}
                  {t('forgotPassword.backToLogin')}
                </button>
              </>
            )}
            {mode === 'login' && (
              <p>
                {t('login.noAccount')}{' '}
                <button type="button" className="font-medium text-primary hover:underline" onClick={() => changeMode('signup')}>
                  {t('login.signUp')}
                </button>
              </p>
            )}
            {mode === 'signup' && (
              <p>
                {t('signup.alreadyHaveAccount')}{' '}
                <button type="button" className="font-medium text-primary hover:underline" onClick={() => changeMode('login')}>
                  {t('signup.signIn')}
                </button>
              </p>
            )}
            <p>
              {t('login.needHelp')}{' '}
              <button type="button" className="font-medium text-primary hover:underline" onClick={props.openContactPage ?? (() => void openContactPage(getAuthServices()))}>
                {t('login.contactUs')}
              </button>
            </p>
          </div>
        </div>
      </div>
    </div>
  )
}

function Field(props: { id: string; label: string; icon: LucideIcon; aside?: ReactNode; trailing?: ReactNode; children: ReactNode }) {
  const Icon = props.icon
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <label htmlFor={props.id} className="text-sm font-medium text-foreground">
          {props.label}
        </label>
        {props.aside}
      </div>
      <div className="relative">
        <Icon aria-hidden="true" className="pointer-events-none absolute left-3 top-1/2 size-4 -translate-y-1/2 text-muted-foreground" />
        {props.children}
        {props.trailing}
      </div>
    </div>
  )
}

function Input({ icon, className, ...rest }: InputHTMLAttributes<HTMLInputElement> & { icon?: boolean }) {
  return (
    <input
      {...rest}
      className={cn(
        'h-10 w-full rounded-md border border-input bg-background pr-10 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-50',
        icon ? 'pl-9' : 'pl-3',
        className,
      )}
    />
  )
}

function HeroColumn() {
  const { t } = useTranslation('auth')
  const feature = (Icon: LucideIcon, title: string, desc: string) => (
    <div className="flex items-start gap-3">
      <span className="flex size-9 shrink-0 items-center justify-center rounded-lg bg-white text-primary shadow-sm">
        <Icon aria-hidden="true" className="size-5" />
      </span>
      <div>
        <p className="font-medium text-foreground">{title}</p>
        <p className="text-sm text-muted-foreground">{desc}</p>
      </div>
    </div>
  )
  return (
    <div className="login-left-column hidden w-1/2 flex-col justify-between bg-[#f3f6fb] p-12 lg:flex">
      <div className="flex flex-col gap-8">
        <span className="inline-flex w-fit items-center gap-1.5 rounded-full bg-green-100 px-3 py-1 text-xs font-semibold text-green-700">
          <ShieldCheck aria-hidden="true" className="size-3.5" />
          {t('hero.badge')}
        </span>
        <h2 className="text-4xl font-bold leading-tight text-foreground">
          {t('hero.headlineBeforeBreak')}
          <br />
          <span className="text-primary">{t('hero.headlineHighlight')}</span> {t('hero.headlineAfterBreak')}
        </h2>
        <p className="text-muted-foreground">{t('hero.subtitle')}</p>
        <section className="flex flex-col gap-4">
          <h3 className="text-xs font-semibold tracking-wider text-muted-foreground">{t('hero.coreServicesTitle')}</h3>
          {feature(Mic, t('hero.aiTranscriptionTitle'), t('hero.aiTranscriptionDesc'))}
          {feature(Sparkles, t('hero.instantSummaryTitle'), t('hero.instantSummaryDesc'))}
        </section>
        <hr className="border-border" />
        <section className="flex flex-col gap-4">
          <h3 className="text-xs font-semibold tracking-wider text-muted-foreground">{t('hero.enhancementToolsTitle')}</h3>
          <div className="grid grid-cols-2 gap-4">
            {feature(Languages, t('hero.translationTitle'), t('hero.translationDesc'))}
            {feature(Captions, t('hero.subtitlesTitle'), t('hero.subtitlesDesc'))}
          </div>
        </section>
      </div>
      <p className="mt-8 flex items-center gap-2 border-t border-border pt-4 text-sm text-muted-foreground">
        <Zap aria-hidden="true" className="size-4" />
        {t('hero.poweredBy')}
      </p>
    </div>
  )
}

function GoogleMark() {
  return (
    <svg aria-hidden="true" viewBox="0 0 24 24" className="size-4">
      <path fill="#4285F4" d="M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92a5.06 5.06 0 0 1-2.2 3.32v2.77h3.57c2.08-1.92 3.27-4.74 3.27-8.1z" />
      <path fill="#34A853" d="M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 0-5.29-1.93-6.16-4.53H2.18v2.84A11 11 0 0 0 12 23z" />
      <path fill="#FBBC05" d="M5.84 14.1A6.6 6.6 0 0 1 5.5 12c0-.73.13-1.44.34-2.1V7.06H2.18A11 11 0 0 0 1 12c0 1.78.43 3.45 1.18 4.94l3.66-2.84z" />
      <path fill="#EA4335" d="M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15A10.56 10.56 0 0 0 12 1 11 11 0 0 0 2.18 7.06l3.66 2.84C6.71 7.31 9.14 5.38 12 5.38z" />
    </svg>
  )
}

function MicrosoftMark() {
  return (
    <svg aria-hidden="true" viewBox="0 0 24 24" className="size-4">
      <rect x="1" y="1" width="10" height="10" fill="#F25022" />
      <rect x="13" y="1" width="10" height="10" fill="#7FBA00" />
      <rect x="1" y="13" width="10" height="10" fill="#00A4EF" />
      <rect x="13" y="13" width="10" height="10" fill="#FFB900" />
    </svg>
  )
}

export type { LoginMode, RecoveryStep }
