import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import { App } from './app/App'
import { createFrameHost } from './app/host'
import { AuthProvider, startSession } from './auth/AuthContext'
import { LanguageProvider, startLanguage } from './i18n/LanguageProvider'

const host = createFrameHost()
// The language and the session's host checks start with the module, side by side; the
// providers take them over, and show at once what has settled by their first render.
startLanguage(host.language)
startSession()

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
