// The dashboard benchmark's probe (bench/window/dashboard.mjs). It does anything only
// when the host was started for that benchmark, which gives the page a qvBench channel.
// In the first task after the frame that drew the library's rows it posts "drawn"; the
// host answers with a real key press, and once the page has handled that key it posts
// "input", which the host times.

interface BenchChannel {
  postMessage(message: string): void
}

function benchChannel(): BenchChannel | null {
  const handlers = (window as { webkit?: { messageHandlers?: Record<string, BenchChannel | undefined> } }).webkit
    ?.messageHandlers
  return handlers?.qvBench ?? null
}

let reported = false

/** The dashboard's rows as the benchmark checks them: how many, and the first one's id. */
function shownRows(): string | null {
  const screen = document.querySelector('[data-screen="DashboardView"]')
  if (!screen) return null
  const rows = screen.querySelectorAll('[data-testid="file-row"]')
  return `${rows.length} ${rows[0]?.getAttribute('data-row-id') ?? '-'}`
}

/** Called once the library's rows were handed to the page. */
export function reportDashboardShown(): void {
  const channel = benchChannel()
  if (!channel || reported) return
  reported = true
  const afterFrame = () => {
    const rows = shownRows()
    if (rows === null) {
      requestAnimationFrame(afterFrame)
      return
    }
    // A task queued from the frame's callback runs after that frame was drawn.
    setTimeout(() => {
      const handled = () => channel.postMessage(`input ${rows}`)
      window.addEventListener('keydown', handled, { once: true, capture: true })
      channel.postMessage(`drawn ${rows}`)
    }, 0)
  }
  requestAnimationFrame(afterFrame)
}
