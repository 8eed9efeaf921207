import { app } from '../en/app'
import { common } from '../en/common'
import { errors } from '../en/errors'
import { englishTranscriptionWith } from '../shared'
import { auth } from './auth'
import { settings } from './settings'

export const fr = {
  common,
  auth,
  settings,
  transcription: englishTranscriptionWith({
    summaryLabel: 'Résumé',
    summaryParseError: 'Impossible d’analyser le résumé. Essayez de le générer à nouveau.',
  }),
  errors,
  app,
}
