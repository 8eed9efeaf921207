// The "Support" button a page puts in its header, with the page's own support dialog.
import { LifeBuoyIcon } from 'lucide-react'
import { useMemo, useState } from 'react'
import { Button } from '../kit/Button'
import type { ShowToast } from '../kit/toastSlot'
import { sendSupportTicket, supportSubmitter, type TicketType } from './sendSupportTicket'
import { SupportDialog } from './SupportDialog'

/** What the frame hands every page that has a "Support" button. */
export interface PageSupport {
  sendSupportTicket(type: TicketType, message: string): Promise<void>
}

export const pageSupport: PageSupport = { sendSupportTicket: (type, message) => sendSupportTicket(type, message) }

export function SupportButton({
  label,
  support,
  texts,
  onToast,
}: {
  label: string
  support: PageSupport
  /** The page's toasts for a sent and a refused ticket. */
  texts: { sent: string; failed: string }
  onToast: ShowToast
}) {
  const [open, setOpen] = useState(false)
  const { sent, failed } = texts
  const submit = useMemo(
    () => supportSubmitter(onToast, { sent, failed }, (type, message) => support.sendSupportTicket(type, message)),
    [onToast, sent, failed, support],
  )
  return (
    <>
      <Button variant="outline" data-testid="support-button" onClick={() => setOpen(true)}>
        <LifeBuoyIcon aria-hidden="true" />
        {label}
      </Button>
      <SupportDialog isOpen={open} onClose={() => setOpen(false)} onSubmit={submit} />
    </>
  )
}
