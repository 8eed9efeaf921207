export { Button, buttonVariants } from './Button'
export type { ButtonProps, ButtonSize, ButtonVariant } from './Button'
export {
  Dialog,
  DialogClose,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogOverlay,
  DialogPortal,
  DialogTitle,
  DialogTrigger,
} from './Dialog'
export {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogOverlay,
  AlertDialogPortal,
  AlertDialogTitle,
  AlertDialogTrigger,
} from './AlertDialog'
export { SlowOnCpuDialog } from './SlowOnCpuDialog'
export type { SlowOnCpuDialogProps } from './SlowOnCpuDialog'
export { getSlowOnCpuDialogKind } from './slowOnCpu'
export type { ComputeDevice, SlowOnCpuKind, SlowOnCpuRequest } from './slowOnCpu'
export { AppToast } from './AppToast'
export { BusyOverlay } from './BusyOverlay'
export { createToastSlot, toastDurationMs } from './toastSlot'
export type { ShowToast, ShowToastOptions, Toast, ToastType } from './toastSlot'
export { useToastSlot } from './useToastSlot'
export { getUserFriendlyError, isNetworkError } from './userFriendlyError'
export type { ErrorContext } from './userFriendlyError'
export { cn } from './cn'
