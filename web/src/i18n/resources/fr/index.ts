import { app } from './app'
import { auth } from './auth'
import { common } from './common'
import { errors } from './errors'
import { settings } from './settings'
import { transcription } from './transcription'

export const fr = { common, auth, settings, transcription, errors, app }
