// Screens and dialogs the first screen does not show load as chunks of their own, so the
// page's first script stays small.
import { lazy, Suspense, useState, type ComponentType, type ReactNode } from 'react'

/** A screen loaded on first render; the fallback shows while its chunk loads. */
export function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>, fallback: ReactNode = null) {
  const Screen = lazy(async () => ({ default: await load() }))
  return function LazyScreen(props: P) {
    return (
      <Suspense fallback={fallback}>
        <Screen {...props} />
      </Suspense>
    )
  }
}

/**
 * A dialog loaded the first time it opens and kept from then on, so it keeps its state
 * across later closes and opens as before. Closed and never opened, it draws nothing.
 */
export function lazyDialog<P extends object>(load: () => Promise<ComponentType<P>>, isOpen: (props: P) => boolean) {
  const Dialog = lazyScreen(load)
  return function LazyDialog(props: P) {
    const [opened, setOpened] = useState(false)
    const open = isOpen(props)
    if (open && !opened) setOpened(true)
    return opened || open ? <Dialog {...props} /> : null
  }
}
