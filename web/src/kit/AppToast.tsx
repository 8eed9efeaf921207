import { CheckIcon, XIcon } from 'lucide-react'
import { cn } from './cn'
import type { Toast } from './toastSlot'
import './kit.css'

// Bottom-right message of the frame; it does not take the pointer and has no close button.
export function AppToast({ toast }: { toast: Toast | null }) {
  if (!toast) return null
  const success = toast.type === 'success'
  return (
    <div
      key={toast.id}
      role={success ? 'status' : 'alert'}
      data-slot="toast"
      data-type={success ? 'success' : 'error'}
      className={cn(
        'qv-toast pointer-events-none fixed right-6 bottom-6 z-50 flex items-center gap-3 rounded-lg border bg-card px-4 py-3 shadow-lg',
        success ? 'border-success/30' : 'border-destructive/30',
      )}
    >
      <span
        aria-hidden="true"
        className={cn(
          'flex size-6 shrink-0 items-center justify-center rounded-full',
          success ? 'bg-success/10 text-success' : 'bg-destructive/10 text-destructive',
        )}
      >
        {success ? <CheckIcon className="size-3.5" /> : <XIcon className="size-3.5" />}
      </span>
      <p className="text-sm font-medium text-card-foreground">{toast.message}</p>
    </div>
  )
}
