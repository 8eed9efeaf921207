import type { ShowToast } from '../kit/toastSlot'

export type TicketType = 'issue' | 'feedback'

/** The one server-function call the ticket needs; the account client in the app. */
export interface FunctionCaller {
  invokeFunction(name: string, body: unknown): Promise<unknown>
}

async function pageClient(): Promise<FunctionCaller | null> {
  const { getAuthServices } = await import('../auth/services')
  return getAuthServices().client
}

/**
 * Sends one ticket to the account service. Without a configured service (offline
 * build) nothing is sent and the ticket fails like an unreachable service.
 */
export async function sendSupportTicket(
  type: TicketType,
  message: string,
  client?: FunctionCaller | null,
): Promise<void> {
  const caller = client === undefined ? await pageClient() : client
  let answer: unknown
  try {
    if (!caller) throw new Error('')
    answer = await caller.invokeFunction('send-support-ticket', { type, message })
  } catch (error) {
    console.error('Failed to send support ticket:', error)
    const text = error instanceof Error ? error.message : ''
    throw new Error(text || 'Failed to send support ticket')
  }
  const record = answer !== null && typeof answer === 'object' ? (answer as { success?: unknown; error?: unknown }) : null
  if (record && typeof record.error === 'string' && record.error !== '') throw new Error(record.error)
  if (record?.success !== true) throw new Error('Invalid response from support service')
}

/**
 * The `onSubmit` every page hands its support dialog: send, then the page's toast. A
 * failure is toasted and rethrown so the dialog keeps its form.
 */
export function supportSubmitter(
  onToast: ShowToast,
  texts: { sent: string; failed: string },
  send: (type: TicketType, message: string) => Promise<void> = sendSupportTicket,
) {
  return async (type: TicketType, message: string) => {
    try {
      await send(type, message)
    } catch (error) {
      console.error('Failed to send support ticket:', error)
      onToast(texts.failed, 'error')
      throw error
    }
    onToast(texts.sent, 'success')
  }
}
