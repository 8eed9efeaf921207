import type { errors as en } from '../en/errors'
import type { Shape } from '../shape'

export const errors: Shape<typeof en> = {
  connectivity: {
    offline: 'Controleer je internetverbinding en probeer het opnieuw.',
    loginOffline: 'Aanmelden is niet gelukt. Controleer je internetverbinding en probeer het opnieuw.',
    registerOffline: 'Account aanmaken is niet gelukt. Controleer je internetverbinding en probeer het opnieuw.',
    resetPasswordOffline:
      'De e-mail om je wachtwoord te herstellen kon niet worden verstuurd. Controleer je internetverbinding en probeer het opnieuw.',
    downloadOffline: 'Het model kon niet worden gedownload. Controleer je internetverbinding en probeer het opnieuw.',
    network: 'Er is een netwerkfout opgetreden. Controleer je verbinding en probeer het opnieuw.',
    operationFailed: 'Bewerking mislukt. Probeer het opnieuw.',
  },
  general: {
    unknown: 'Er is een onbekende fout opgetreden',
    unexpected: 'Er is een onverwachte fout opgetreden. Probeer het opnieuw.',
    network: 'Netwerkfout. Controleer je internetverbinding.',
    timeout: 'Er is een time-out opgetreden. Probeer het opnieuw.',
    serverError: 'Serverfout. Probeer het later opnieuw.',
    notFound: 'Het gevraagde onderdeel is niet gevonden.',
    unauthorized: 'Je hebt geen toestemming voor deze actie.',
    forbidden: 'Toegang geweigerd.',
    badRequest: 'Ongeldig verzoek. Controleer je invoer.',
    conflict: 'Er is een conflict opgetreden. Vernieuw en probeer het opnieuw.',
    tooManyRequests: 'Te veel verzoeken. Wacht even en probeer het opnieuw.',
  },
  auth: {
    sessionExpired: 'Je sessie is verlopen. Meld je opnieuw aan.',
    invalidToken: 'Ongeldig authenticatietoken.',
    accountLocked: 'Je account is geblokkeerd. Neem contact op met support.',
    emailNotVerified: 'Bevestig je e-mailadres.',
  },
  file: {
    readError: 'Bestand lezen mislukt.',
    writeError: 'Bestand schrijven mislukt.',
    notFound: 'Bestand niet gevonden.',
    accessDenied: 'Geen toegang tot het bestand.',
    invalidFormat: 'Ongeldige bestandsindeling.',
    tooLarge: 'Het bestand is te groot.',
    corrupted: 'Het bestand lijkt beschadigd te zijn.',
  },
  transcription: {
    failed: 'Transcriberen mislukt. Probeer het opnieuw.',
    modelNotFound: 'AI-model niet gevonden. Download eerst het model.',
    audioTooShort: 'De audio is te kort om te transcriberen.',
    audioTooLong: 'De audio is langer dan de maximale duur.',
    unsupportedFormat: 'Audio-indeling niet ondersteund.',
    processingError: 'Fout bij het verwerken van het audiobestand.',
    gpuError: 'Fout bij GPU-versnelling. De CPU wordt gebruikt.',
    memoryError: 'Onvoldoende geheugen om te transcriberen.',
  },
  storage: {
    full: 'De opslag is vol. Maak ruimte vrij.',
    writeError: 'Opslaan in de opslag mislukt.',
    readError: 'Lezen uit de opslag mislukt.',
    permissionDenied: 'Geen toestemming voor de opslag.',
  },
  update: {
    checkFailed: 'Zoeken naar updates mislukt.',
    downloadFailed: 'Update downloaden mislukt.',
    installFailed: 'Update installeren mislukt.',
    networkError: 'Netwerkfout bij het zoeken naar updates.',
  },
  actions: {
    retry: 'Opnieuw proberen',
    dismiss: 'Sluiten',
    reportIssue: 'Probleem melden',
    contactSupport: 'Contact opnemen met support',
    viewDetails: 'Details bekijken',
  },
}
