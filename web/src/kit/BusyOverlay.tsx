import { Loader2 } from 'lucide-react'

/** Covers its positioned parent while a long job runs: a spinner, a title and a line. */
export function BusyOverlay({ title, body }: { title: string; body: string }) {
  return (
    <div
      data-testid="translating-overlay"
      className="absolute inset-0 z-30 flex flex-col items-center justify-center gap-2 bg-background/80 text-center backdrop-blur-sm"
    >
      <Loader2 className="size-8 animate-spin text-primary" aria-hidden="true" />
      <p className="font-medium">{title}</p>
      <p className="max-w-sm text-sm text-muted-foreground">{body}</p>
    </div>
  )
}
