import { app } from '../en/app'
import { common } from '../en/common'
import { errors } from '../en/errors'
import { englishTranscriptionWith } from '../shared'
import { auth } from './auth'
import { settings } from './settings'

export const es = {
  common,
  auth,
  settings,
  transcription: englishTranscriptionWith({
    summaryLabel: 'Resumen',
    summaryParseError: 'No se ha podido interpretar el resumen. Vuelve a generarlo.',
  }),
  errors,
  app,
}
