// Where the update screens plug into the start sequence. Until they are in place the
// start-up check ends at once, so the library load is never held back.
import type { UpdateFlowState } from '../frame/updateFlow'

export interface UpdateCheckContext {
  setUpdate(update: (state: UpdateFlowState) => UpdateFlowState): void
  distributionMode: () => 'direct' | 'store'
}

export type StartupUpdateCheck = (context: UpdateCheckContext) => Promise<void>

export const runStartupUpdateCheck: StartupUpdateCheck = async () => {}

export interface UpdateCheckResult {
  available: boolean
  reason: string | null
  current_version: string
  channel: string
  release: unknown
}

export type ManualUpdateCheck = (context: UpdateCheckContext) => Promise<UpdateCheckResult>

export const runManualUpdateCheck: ManualUpdateCheck = async (context) => ({
  available: false,
  reason: context.distributionMode() === 'store' ? 'store_managed_updates' : null,
  current_version: '0.0.0',
  channel: 'stable',
  release: null,
})
