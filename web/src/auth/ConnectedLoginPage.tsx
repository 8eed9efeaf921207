import { useAuth } from './AuthContext'
import { openContactPage } from './contactPage'
import { LoginPage } from './LoginPage'
import { getAuthServices, type AuthServices } from './services'

// The login page wired to the sign-in state, as the root shows it.
export function ConnectedLoginPage({ services }: { services?: AuthServices }) {
  const auth = useAuth()
  const s = services ?? getAuthServices()
  return (
    <LoginPage
      onSignIn={auth.login}
      onOAuthSignIn={auth.loginWithOAuth}
      onSignUp={async (...args) => {
        await auth.register(...args)
        // A new account that came with a session has replaced this page already.
        return { needsEmailConfirmation: true }
      }}
      onForgotPassword={auth.resetPassword}
      onConfirmPasswordRecovery={auth.confirmPasswordRecoveryCode}
      onClearError={auth.clearError}
      isLoading={auth.isLoading}
      error={auth.error}
      lookupCountry={() => s.network.getCountryFromIP()}
      openContactPage={() => void openContactPage(s)}
    />
  )
}
