// The check before a transcription starts: is the chosen model on disk?
import type { BackendApi } from '../bridge/backendApi'
import type { ModelStatus } from '../bridge/types'

/**
 * The status to open the model download dialog with, or null when the request can go on.
 * The wrapper answers a failed check as not downloaded; anything else that goes wrong is
 * only logged and does not hold the request back.
 */
export async function modelToDownload(api: Pick<BackendApi, 'checkModelStatus'>, modelId: string): Promise<ModelStatus | null> {
  try {
    const status = await api.checkModelStatus(modelId)
    return status.downloaded ? null : status
  } catch (error) {
    console.error('Failed to check model status:', error)
    return null
  }
}
