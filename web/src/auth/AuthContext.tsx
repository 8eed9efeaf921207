// The sign-in state every component reads through useAuth.
import { createContext, useContext, useMemo, useState, type ReactNode } from 'react'

export interface AuthUser {
  id: string
  email?: string | null
  user_metadata?: { full_name?: string | null; [key: string]: unknown }
  created_at?: string
}

export interface AuthSession {
  access_token: string
  refresh_token?: string | null
  expires_at?: number | null
  user: AuthUser
}

export type OAuthProvider = 'google' | 'azure'

export interface RegisterResult {
  needsEmailConfirmation: boolean
}

export interface AuthContextValue {
  user: AuthUser | null
  session: AuthSession | null
  isLoading: boolean
  loadingMessage: string | null
  isAuthenticated: boolean
  error: string | null
  login(email: string, password: string): Promise<void>
  loginWithOAuth(provider: OAuthProvider): Promise<void>
  register(email: string, password: string, fullName: string, country?: string): Promise<RegisterResult>
  logout(): Promise<void>
  deleteAccount(): Promise<void>
  resetPassword(email: string): Promise<void>
  confirmPasswordRecoveryCode(email: string, code: string, newPassword: string): Promise<void>
  clearError(): void
}

const notInitialized = async (): Promise<never> => {
  throw new Error('AuthContext not initialized')
}

export const defaultAuthState: AuthContextValue = {
  user: null,
  session: null,
  isLoading: true,
  loadingMessage: 'Loading your workspace...',
  isAuthenticated: false,
  error: null,
  login: notInitialized,
  loginWithOAuth: notInitialized,
  register: notInitialized,
  logout: notInitialized,
  deleteAccount: notInitialized,
  resetPassword: notInitialized,
  confirmPasswordRecoveryCode: notInitialized,
  clearError: () => {},
}

export const AuthContext = createContext<AuthContextValue>(defaultAuthState)

export function useAuth(): AuthContextValue {
  return useContext(AuthContext)
}

/**
 * Stand-in provider until the account flows land: the local offline user,
 * signed in at once.
 */
export function AuthProvider({ children }: { children: ReactNode }) {
  const [user] = useState<AuthUser>(() => ({
    id: 'offline-user',
    email: 'offline@localhost',
    created_at: new Date().toISOString(),
  }))
  const value = useMemo<AuthContextValue>(
    () => ({
      ...defaultAuthState,
      user,
      session: { access_token: 'offline', user },
      isLoading: false,
      loadingMessage: null,
      isAuthenticated: true,
    }),
    [user],
  )
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>
}
