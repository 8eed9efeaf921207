import { lazy, StrictMode, Suspense } from 'react'
import { createRoot } from 'react-dom/client'
import './index.css'
import { createFrameHost } from './app/host'
import { AuthProvider } from './auth/AuthContext'
import { LanguageProvider } from './i18n/LanguageProvider'

// The root component and the pages below it are a chunk of their own, fetched once the
// language has settled: the page's first script stays small, so the window draws sooner.
// Until the chunk has arrived the page stays blank, as it is while the language settles:
// the root then draws its loading screen once, where a stand-in screen replaced by the
// root's own made one more frame before the dashboard.
const App = lazy(() => import('./app/App').then((m) => ({ default: m.App })))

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
        <Suspense fallback={null}>
          <App host={host} onQueue={onQueue} />
        </Suspense>
      </AuthProvider>
    </LanguageProvider>
  </StrictMode>,
)
