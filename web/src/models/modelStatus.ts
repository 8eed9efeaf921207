import type { ModelStatus } from '../bridge/types'

/**
 * Whether the model's files come from a mirror or a folder on this machine rather than the
 * model hub. The host passes the back end's `source_is_local` through in the status.
 */
export function isLocalSource(status: ModelStatus | null | undefined): boolean {
  return status?.source_is_local === true
}
