export { AuthContext, AuthProvider, defaultAuthState, offlineUserId, useAuth } from './AuthContext'
export type { AuthContextValue, AuthSession, AuthUser, OAuthProvider, RegisterResult } from './AuthContext'
export { LoginPage } from './LoginPage'
export type { LoginPageProps } from './LoginPage'
export { ConnectedLoginPage } from './ConnectedLoginPage'
export { isServiceAddress, readAuthConfig } from './config'
export type { AuthConfig } from './config'
export type { AuthHost, SupportLog, TokenBridge } from './host'
export {
  checkNetworkStatus,
  clearNetworkStatusCache,
  createAuthServices,
  fetchHfToken,
  getAppVersion,
  getAuthServices,
  getCountryFromIP,
} from './services'
export type { AuthServices } from './services'
export { isNetworkError } from '../kit/userFriendlyError'
