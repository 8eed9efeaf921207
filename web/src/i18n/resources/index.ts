import type { LanguageCode, Namespace } from '../languages'
import { de } from './de'
import { en } from './en'
import { es } from './es'
import { fr } from './fr'
import { it } from './it'
import { nl } from './nl'
import type { Shape } from './shape'

export type TranslationTree = { readonly [key: string]: string | TranslationTree }

// All six languages are bundled; nothing is fetched when the language is settled or changed.
export const resources: Record<LanguageCode, Record<Namespace, TranslationTree>> & {
  [K in LanguageCode]: Shape<typeof en>
} = { en, de, nl, es, fr, it }
