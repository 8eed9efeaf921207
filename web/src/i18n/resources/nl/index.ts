import { common } from '../en/common'
import { errors } from '../en/errors'
import { englishTranscriptionWith } from '../shared'
import { app } from './app'
import { auth } from './auth'
import { settings } from './settings'

export const nl = {
  common,
  auth,
  settings,
  transcription: englishTranscriptionWith({
    summaryLabel: 'Samenvatting',
    summaryParseError: 'De samenvatting kon niet worden verwerkt. Probeer het opnieuw.',
  }),
  errors,
  app,
}
