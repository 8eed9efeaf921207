import * as AlertDialogPrimitive from '@radix-ui/react-alert-dialog'
import type { ComponentProps } from 'react'
import { buttonVariants, type ButtonSize, type ButtonVariant } from './Button'
import { cn } from './cn'
import { useFocusReturn } from './focusReturn'
import { OpenState, PortalBox } from './portalBox'
import './kit.css'

// Confirmation on Radix's alert dialog, one layer above the other dialogs (100): a press
// outside does nothing, Escape asks the owner to close.
export function AlertDialog(props: ComponentProps<typeof AlertDialogPrimitive.Root>) {
  return (
    <OpenState.Provider value={props.open ?? true}>
      <AlertDialogPrimitive.Root {...props} />
    </OpenState.Provider>
  )
}

export function AlertDialogTrigger(props: ComponentProps<typeof AlertDialogPrimitive.Trigger>) {
  return <AlertDialogPrimitive.Trigger data-slot="alert-dialog-trigger" {...props} />
}

export function AlertDialogPortal({ children, ...props }: ComponentProps<typeof AlertDialogPrimitive.Portal>) {
  return (
    <AlertDialogPrimitive.Portal {...props}>
      <PortalBox slot="alert-dialog-portal">{children}</PortalBox>
    </AlertDialogPrimitive.Portal>
  )
}

export function AlertDialogOverlay({ className, ...props }: ComponentProps<typeof AlertDialogPrimitive.Overlay>) {
  return (
    <AlertDialogPrimitive.Overlay
      data-slot="alert-dialog-overlay"
      className={cn('qv-overlay fixed inset-0 z-[100] bg-black/50', className)}
      {...props}
    />
  )
}

export function AlertDialogContent({
  className,
  onOpenAutoFocus,
  onCloseAutoFocus,
  onOverlayPress,
  ...props
}: ComponentProps<typeof AlertDialogPrimitive.Content> & {
  /** A press on the dimmed page outside the dialog (ignored when not given). */
  onOverlayPress?: () => void
}) {
  const focus = useFocusReturn(onOpenAutoFocus, onCloseAutoFocus)
  return (
    <AlertDialogPortal>
      <AlertDialogOverlay onPointerDown={onOverlayPress && (() => onOverlayPress())} />
      <AlertDialogPrimitive.Content
        data-slot="alert-dialog-content"
        className={cn(
          'qv-content fixed top-[50%] left-[50%] z-[100] grid w-full max-w-[calc(100%-2rem)] translate-x-[-50%] translate-y-[-50%]',
          'gap-4 rounded-lg border bg-background p-6 shadow-lg sm:max-w-lg',
          className,
        )}
        {...props}
        {...focus}
      />
    </AlertDialogPortal>
  )
}

export function AlertDialogHeader({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div data-slot="alert-dialog-header" className={cn('flex flex-col gap-2 text-center sm:text-left', className)} {...props} />
  )
}

export function AlertDialogFooter({ className, ...props }: ComponentProps<'div'>) {
  return (
    <div
      data-slot="alert-dialog-footer"
      className={cn('flex flex-col-reverse gap-2 sm:flex-row sm:justify-end', className)}
      {...props}
    />
  )
}

export function AlertDialogTitle({ className, ...props }: ComponentProps<typeof AlertDialogPrimitive.Title>) {
  return (
    <AlertDialogPrimitive.Title
      data-slot="alert-dialog-title"
      className={cn('text-lg font-semibold', className)}
      {...props}
    />
  )
}

export function AlertDialogDescription({ className, ...props }: ComponentProps<typeof AlertDialogPrimitive.Description>) {
  return (
    <AlertDialogPrimitive.Description
      data-slot="alert-dialog-description"
      className={cn('text-sm text-muted-foreground', className)}
      {...props}
    />
  )
}

type ActionProps = { variant?: ButtonVariant; size?: ButtonSize }

export function AlertDialogAction({
  className,
  variant = 'default',
  size,
  ...props
}: ComponentProps<typeof AlertDialogPrimitive.Action> & ActionProps) {
  return (
    <AlertDialogPrimitive.Action
      data-slot="button"
      data-variant={variant}
      className={buttonVariants({ variant, size, className })}
      {...props}
    />
  )
}

export function AlertDialogCancel({
  className,
  variant = 'outline',
  size,
  ...props
}: ComponentProps<typeof AlertDialogPrimitive.Cancel> & ActionProps) {
  return (
    <AlertDialogPrimitive.Cancel
      data-slot="button"
      data-variant={variant}
      className={buttonVariants({ variant, size, className })}
      {...props}
    />
  )
}
