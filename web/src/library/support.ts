// What a page with a "Support" button gives the support dialog, and how it reports the
// outcome. The dialog and the ticket call come from the account screens.
import type { ComponentType } from 'react'
import type { ShowToast } from '../kit/toastSlot'

export type SupportTicketType = 'issue' | 'feedback'

export interface SupportDialogProps {
  isOpen: boolean
  onClose(): void
  /** Resolves when the ticket was sent; rejects (after the page's error toast) when not. */
  onSubmit(type: SupportTicketType, message: string): Promise<void>
}

export interface PageSupport {
  Dialog: ComponentType<SupportDialogProps>
  sendSupportTicket(type: SupportTicketType, message: string): Promise<void>
}

export async function submitSupportTicket(
  support: Pick<PageSupport, 'sendSupportTicket'>,
  toast: ShowToast,
  texts: { sent: string; failed: string },
  type: SupportTicketType,
  message: string,
): Promise<void> {
  try {
    await support.sendSupportTicket(type, message)
  } catch (error) {
    console.error('Failed to send support ticket:', error)
    toast(texts.failed, 'error')
    throw error
  }
  toast(texts.sent)
}
