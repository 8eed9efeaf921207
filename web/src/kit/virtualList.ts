// Helpers for the long lists that keep only their visible rows in the page.
import { observeElementRect, type Virtualizer } from '@tanstack/react-virtual'

/**
 * The virtualiser's view size. A scroll element not laid out (yet) reports no height; it
 * still gets a window's worth of rows rather than none.
 */
export function observeRectOrWindow<T extends Element, I extends Element>(
  instance: Virtualizer<T, I>,
  cb: (rect: { width: number; height: number }) => void,
) {
  return observeElementRect(instance, (rect) =>
    cb(rect.height > 0 ? rect : { width: rect.width, height: typeof window === 'undefined' ? 0 : window.innerHeight }),
  )
}

/** The nearest ancestor that scrolls vertically, else the document's scrolling element. */
export function scrollParentOf(element: Element | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY
    if (overflow === 'auto' || overflow === 'scroll') return node
  }
  return (document.scrollingElement as HTMLElement | null) ?? document.documentElement
}

/** Distance of element's top from the top of the scrolled content of scroller. */
export function offsetWithin(element: Element, scroller: Element): number {
  return element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop
}
