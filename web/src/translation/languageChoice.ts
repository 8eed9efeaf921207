// What the translation dialog offers: the installed pairs and installable packages from
// the source language, and the target list built from those pairs.
import type { LanguagePair, TranslationPackage } from '../bridge/types'

const fallbackSource = 'en'

/**
 * The language to translate from: the transcript's or project's own code when it is a
 * real language code, English otherwise (automatic detection, nothing recorded).
 */
export function translationSource(language: string | null | undefined): string {
  return language && /^[a-z]{2,3}$/.test(language) ? language : fallbackSource
}

export function pairsFrom(pairs: readonly LanguagePair[], source: string): LanguagePair[] {
  return pairs.filter((pair) => pair.from_code === source)
}

export function packagesFrom(packages: readonly TranslationPackage[], source: string): TranslationPackage[] {
  return packages.filter((pkg) => pkg.from_code === source)
}

export interface TargetLanguage {
  code: string
  name: string
}

/** One entry per target code in order of first appearance, named by its last pair. */
export function targetLanguages(pairs: readonly LanguagePair[]): TargetLanguage[] {
  // A map keeps the place of a key's first entry when the key is set again.
  const names = new Map<string, string>()
  for (const pair of pairs) names.set(pair.to_code, pair.to_name)
  return [...names].map(([code, name]) => ({ code, name }))
}

export function packageKey(pkg: LanguagePair): string {
  return `${pkg.from_code}-${pkg.to_code}`
}
