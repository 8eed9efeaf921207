// What the summary drawer does, without React: reading an existing summary,
// and one generation run from the model check to its outcome.
import type { ModelStatus, SummaryResult } from '../bridge/types'
import { parseSummaryText } from './parseSummaryText'
import { summaryTexts } from './texts'

export const summaryModelId = 'summary-qwen'
/** The pause between a finished model download and the generation it started. */
export const afterDownloadDelayMs = 500

export interface SummaryHost {
  /** False outside the desktop host: nothing is read, checked or listened to. */
  desktop: boolean
  getSummary(transcriptPath: string): Promise<SummaryResult>
  checkModelStatus(modelId: string): Promise<ModelStatus>
  generateSummary(transcriptPath: string, transcriptionId: string, forceCpu: boolean): Promise<SummaryResult>
}

export interface SummaryRequest {
  transcriptPath?: string
  transcriptionId?: string
  forceCpu: boolean
}

export type GenerationOutcome =
  | { kind: 'noTranscript' }
  | { kind: 'needsModel'; status: ModelStatus }
  | { kind: 'generated'; summary: string }
  | { kind: 'failed'; error: string }

/** The summary to show of an existing file, or null when there is none to show. */
export async function loadExistingSummary(host: SummaryHost, transcriptPath: string): Promise<string | null> {
  if (!host.desktop) return null
  try {
    const result = await host.getSummary(transcriptPath)
    return result.success && result.summary_content ? parseSummaryText(result.summary_content) : null
  } catch {
    return null
  }
}

/**
 * One run: the model is checked first (a missing one asks for the download
 * dialog); `onStart` marks the moment the summariser is asked.
 */
export async function runGeneration(
  host: SummaryHost,
  request: SummaryRequest,
  onStart: () => void,
): Promise<GenerationOutcome> {
  const { transcriptPath, transcriptionId } = request
  if (!transcriptPath || !transcriptionId) return { kind: 'noTranscript' }
  if (host.desktop) {
    try {
      const status = await host.checkModelStatus(summaryModelId)
      if (!status.downloaded) return { kind: 'needsModel', status }
    } catch (error) {
      console.error('Summary model check failed:', error)
    }
  }
  onStart()
  try {
    const result = await host.generateSummary(transcriptPath, transcriptionId, request.forceCpu)
    if (result.success && result.summary_content) return { kind: 'generated', summary: parseSummaryText(result.summary_content) }
    return { kind: 'failed', error: result.error || summaryTexts.failed }
  } catch {
    return { kind: 'failed', error: summaryTexts.failed }
  }
}

/** "00:00 - 62:05 (3725 seconds)": whole minutes, not wrapped into hours. */
export function durationCovered(seconds: number): string {
  const pad = (n: number) => String(n).padStart(2, '0')
  return `00:00 - ${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)} (${seconds} seconds)`
}
