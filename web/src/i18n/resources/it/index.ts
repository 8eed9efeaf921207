import { app } from '../en/app'
import { common } from '../en/common'
import { errors } from '../en/errors'
import { englishTranscriptionWith } from '../shared'
import { auth } from './auth'
import { settings } from './settings'

export const it = {
  common,
  auth,
  settings,
  transcription: englishTranscriptionWith({
    summaryLabel: 'Riepilogo',
    summaryParseError: 'Impossibile interpretare il riepilogo. Prova a generarlo di nuovo.',
  }),
  errors,
  app,
}
