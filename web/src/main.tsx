import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import { App } from './app/App'
import { createFrameHost } from './app/host'
import { AuthProvider } from './auth/AuthContext'
import { LanguageProvider } from './i18n/LanguageProvider'

const host = createFrameHost()

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LanguageProvider host={host.language}>
      <AuthProvider>
        <App host={host} />
      </AuthProvider>
    </LanguageProvider>
  </StrictMode>,
)
