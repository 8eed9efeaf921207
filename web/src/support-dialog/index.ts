export { SupportDialog } from './SupportDialog'
export type { SupportDialogProps } from './SupportDialog'
export { sendSupportTicket, supportSubmitter } from './sendSupportTicket'
export type { FunctionCaller, TicketType } from './sendSupportTicket'
