import { lazy, StrictMode, Suspense } from 'react'
import { createRoot } from 'react-dom/client'
import { useTranslation } from 'react-i18next'
import './index.css'
import { createFrameHost } from './app/host'
import { LoadingScreen } from './app/LoadingScreen'
import { AuthProvider, useAuth } from './auth/AuthContext'
import { LanguageProvider } from './i18n/LanguageProvider'

// The root component and the pages below it are a chunk of their own, fetched once the
// language has settled: the page's first script holds only what the loading screen
// needs, so the window draws sooner, and the loading screen shows while the rest loads.
const App = lazy(() => import('./app/App').then((m) => ({ default: m.App })))

// The root's loading screen with the root's message, shown while its chunk still loads.
function StartingScreen() {
  const { t } = useTranslation('app')
  const auth = useAuth()
  return <LoadingScreen message={auth.loadingMessage ?? t('shell.loadingWorkspace')} />
}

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
        <Suspense fallback={<StartingScreen />}>
          <App host={host} onQueue={onQueue} />
        </Suspense>
      </AuthProvider>
    </LanguageProvider>
  </StrictMode>,
)
