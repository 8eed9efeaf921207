// What the transcript view hands the translation dialog and the summary drawer, which
// are built with the translation and summary screens and given to the view as props.
import type { ComponentType } from 'react'
import type { ShowToast } from '../kit'

export interface TranslateDialogProps {
  isOpen: boolean
  onClose(): void
  /** The chosen pair: target code, target name, source code. */
  onTranslate(toCode: string, toName: string, fromCode: string): void
  sourceLanguage: string
}

export interface SummaryDrawerProps {
  isOpen: boolean
  onClose(): void
  transcriptPath: string
  transcriptionId: string
  /** Whole seconds, only when known and above 0. */
  transcriptDuration?: number
  onToast: ShowToast
  forceCpu: boolean
}

export type TranslateDialogComponent = ComponentType<TranslateDialogProps>
export type SummaryDrawerComponent = ComponentType<SummaryDrawerProps>
