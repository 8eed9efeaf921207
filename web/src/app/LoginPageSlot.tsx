// Stand-in for the login page until it is in place; it takes the props App passes.
import type { OAuthProvider, RegisterResult } from '../auth/AuthContext'

export interface LoginPageProps {
  onSignIn(email: string, password: string): Promise<void>
  onOAuthSignIn(provider: OAuthProvider): Promise<void>
  onSignUp(email: string, password: string, fullName: string, country?: string): Promise<RegisterResult>
  onForgotPassword(email: string): Promise<void>
  onConfirmPasswordRecovery(email: string, code: string, newPassword: string): Promise<void>
  onClearError(): void
  isLoading: boolean
  error: string | null
}

export function LoginPage({ error }: LoginPageProps) {
  return (
    <main data-screen="LoginPage" className="flex h-full items-center justify-center">
      {error && <p role="alert">{error}</p>}
    </main>
  )
}
