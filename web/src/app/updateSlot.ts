// Where the update screens plug into the start sequence. Without an account service the
// start-up check ends at once, so the library load is never held back.
import { buildAuthConfig } from '../auth/config'
import { backendApi } from '../bridge/backendApi'
import type { UpdateCheckResult as HostUpdateCheckResult } from '../bridge/types'
import { getUpdateInstanceId } from '../frame/storageKeys'
import type { UpdateFlowState } from '../frame/updateFlow'
import { runManualCheck, runStartupCheck, type UpdaterEnv } from '../updater/flow'

export interface UpdateCheckContext {
  setUpdate(update: (state: UpdateFlowState) => UpdateFlowState): void
  distributionMode: () => 'direct' | 'store'
}

export type StartupUpdateCheck = (context: UpdateCheckContext) => Promise<void>

/** A build without an account service has no release service either. */
export const updateServiceConfigured = buildAuthConfig.serviceUrl !== ''

function envFor(context: UpdateCheckContext): UpdaterEnv {
  return {
    host: backendApi,
    serviceUrl: buildAuthConfig.serviceUrl,
    instanceId: () => getUpdateInstanceId(window.localStorage),
    setUpdate: context.setUpdate,
    isStore: () => context.distributionMode() === 'store',
  }
}

export const runStartupUpdateCheck: StartupUpdateCheck = (context) => runStartupCheck(envFor(context))

export type UpdateCheckResult = HostUpdateCheckResult

export type ManualUpdateCheck = (context: UpdateCheckContext) => Promise<UpdateCheckResult>

export const runManualUpdateCheck: ManualUpdateCheck = (context) => runManualCheck(envFor(context))
