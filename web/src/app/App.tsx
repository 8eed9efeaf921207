import { useEffect, useState } from 'react'

declare global {
  interface Window {
    __QV_IPC__?: { invoke: (cmd: string, args?: unknown) => Promise<unknown> }
  }
}

// The first page: the product name and the version the host reports.
export function App() {
  const [version, setVersion] = useState<string | null>(null)
  useEffect(() => {
    window.__QV_IPC__
      ?.invoke('get_app_version', {})
      .then((v) => setVersion(String(v)))
      .catch(() => setVersion(null))
  }, [])
  return (
    <main className="flex h-full flex-col items-center justify-center gap-2 bg-background text-foreground">
      <h1 className="text-3xl font-semibold text-primary">Quorvane</h1>
      <p data-testid="app-version" className="text-sm text-muted-foreground">
        {version ?? ''}
      </p>
    </main>
  )
}
