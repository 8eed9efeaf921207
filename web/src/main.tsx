import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import { App } from './app/App'
import { createFrameHost } from './app/host'
import { AuthProvider } from './auth/AuthContext'
import { LanguageProvider } from './i18n/LanguageProvider'

const host = createFrameHost()

// Screenshot builds only: lets the browser test put rows into the queue.
const onQueue =
  import.meta.env.VITE_QV_TEST_HOOKS === '1'
    ? (queue: unknown) => void ((window as unknown as { __qvQueue?: unknown }).__qvQueue = queue)
    : undefined

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <LanguageProvider host={host.language}>
      <AuthProvider>
        <App host={host} onQueue={onQueue} />
      </AuthProvider>
    </LanguageProvider>
  </StrictMode>,
)
