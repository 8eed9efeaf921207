// The few interface texts that are fixed English and not part of the translation resources.
export const fixedTexts = {
  selectLanguage: 'Select language',
} as const
