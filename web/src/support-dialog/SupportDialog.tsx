import { Bug, CheckCircle2, HelpCircle, Loader2, MessageSquare, Send } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { useTranslation } from 'react-i18next'
import { Button } from '../kit/Button'
import { cn } from '../kit/cn'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '../kit/Dialog'
import type { TicketType } from './sendSupportTicket'

export interface SupportDialogProps {
  isOpen: boolean
  onClose(): void
  /** Resolves once the ticket was sent; rejects (after its own toast) when it was not. */
  onSubmit(type: TicketType, message: string): Promise<void>
}

async function appVersion(): Promise<string> {
  const { getAppVersion } = await import('../auth/services')
  return getAppVersion()
}

export function SupportDialog({ isOpen, onClose, onSubmit }: SupportDialogProps) {
  const { t } = useTranslation('app')
  const [type, setType] = useState<TicketType>('issue')
  const [message, setMessage] = useState('')
  const [sent, setSent] = useState(false)
  const [sending, setSending] = useState(false)
  const [version, setVersion] = useState<string | null>(null)
  const sendingRef = useRef(false)

  useEffect(() => {
    if (!isOpen) return
    let current = true
    void appVersion().then((v) => {
      if (current) setVersion(v)
    })
    return () => {
      current = false
    }
  }, [isOpen])

  const close = () => {
    setMessage('')
    setType('issue')
    setSent(false)
    onClose()
  }

  const submit = async () => {
    if (sendingRef.current || message.trim() === '') return
    sendingRef.current = true
    setSending(true)
    try {
      await onSubmit(type, message)
      setMessage('')
      setType('issue')
      setSent(true)
    } catch {
      // The page has shown why; the form stays as typed.
    } finally {
      sendingRef.current = false
      setSending(false)
    }
  }

  const versionLine = (
    <p className="text-center text-xs text-muted-foreground">
      {t('modals.support.versionLine', { version: version ?? t('modals.support.versionLoading') })}
    </p>
  )

  const typeButton = (value: TicketType, label: string, Icon: typeof Bug) => (
    <button
      type="button"
      aria-pressed={type === value}
      onClick={() => setType(value)}
      className={cn(
        'flex flex-1 items-center justify-center gap-2 rounded-md border px-3 py-2 text-sm',
        type === value && 'border-primary bg-primary/10 text-primary',
      )}
    >
      <Icon aria-hidden="true" className="size-4" />
      {label}
    </button>
  )

  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && close()}>
      <DialogContent showCloseButton={false} className="sm:max-w-[480px]">
        {sent ? (
          <div className="space-y-4 text-center">
            <span className="mx-auto flex size-12 items-center justify-center rounded-full bg-green-100 text-green-600">
              <CheckCircle2 aria-hidden="true" className="size-6" />
            </span>
            <DialogTitle>{t('modals.support.sentTitle')}</DialogTitle>
            <DialogDescription>{t('modals.support.sentBody')}</DialogDescription>
            <Button className="w-full" onClick={close}>
              {t('modals.support.close')}
            </Button>
            {versionLine}
          </div>
        ) : (
          <div className="space-y-4">
            <span className="mx-auto flex size-12 items-center justify-center rounded-full bg-primary/10 text-primary">
              <HelpCircle aria-hidden="true" className="size-6" />
            </span>
            <DialogTitle className="text-center">{t('modals.support.title')}</DialogTitle>
            <DialogDescription className="text-center">{t('modals.support.description')}</DialogDescription>
            <div className="flex gap-2">
              {typeButton('issue', t('modals.support.reportIssue'), Bug)}
              {typeButton('feedback', t('modals.support.shareFeedback'), MessageSquare)}
            </div>
            <textarea
              aria-label={t('modals.support.messageLabel')}
              className="h-32 w-full resize-none rounded-md border px-3 py-2 text-sm"
              value={message}
              placeholder={type === 'issue' ? t('modals.support.placeholderIssue') : t('modals.support.placeholderFeedback')}
              onChange={(e) => setMessage(e.target.value)}
            />
            <div className="flex justify-end gap-2">
              <Button variant="outline" disabled={sending} onClick={close}>
                {t('modals.support.cancel')}
              </Button>
              <Button disabled={sending || message.trim() === ''} onClick={() => void submit()}>
                {sending ? <Loader2 aria-hidden="true" className="size-4 animate-spin" /> : <Send aria-hidden="true" className="size-4" />}
                {sending ? t('modals.support.submitting') : t('modals.support.submit')}
              </Button>
            </div>
            {versionLine}
          </div>
        )}
      </DialogContent>
    </Dialog>
  )
}
