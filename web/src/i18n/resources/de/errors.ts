import type { errors as en } from '../en/errors'
import type { Shape } from '../shape'

export const errors: Shape<typeof en> = {
  connectivity: {
    offline: 'Bitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.',
    loginOffline:
      'Anmeldung nicht möglich. Bitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.',
    registerOffline:
      'Das Konto konnte nicht erstellt werden. Bitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.',
    resetPasswordOffline:
      'Die E-Mail zum Zurücksetzen des Passworts konnte nicht gesendet werden. Bitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.',
    downloadOffline:
      'Das Modell konnte nicht heruntergeladen werden. Bitte überprüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.',
    network: 'Es ist ein Netzwerkfehler aufgetreten. Bitte überprüfen Sie Ihre Verbindung und versuchen Sie es erneut.',
    operationFailed: 'Vorgang fehlgeschlagen. Bitte versuchen Sie es erneut.',
  },
  general: {
    unknown: 'Ein unbekannter Fehler ist aufgetreten',
    unexpected: 'Ein unerwarteter Fehler ist aufgetreten. Bitte versuchen Sie es erneut.',
    network: 'Netzwerkfehler. Bitte überprüfen Sie Ihre Internetverbindung.',
    timeout: 'Zeitüberschreitung der Anfrage. Bitte versuchen Sie es erneut.',
    serverError: 'Serverfehler. Bitte versuchen Sie es später erneut.',
    notFound: 'Die angeforderte Ressource wurde nicht gefunden.',
    unauthorized: 'Sie sind nicht berechtigt, diese Aktion auszuführen.',
    forbidden: 'Zugriff verweigert.',
    badRequest: 'Ungültige Anfrage. Bitte überprüfen Sie Ihre Eingabe.',
    conflict: 'Es ist ein Konflikt aufgetreten. Bitte aktualisieren Sie und versuchen Sie es erneut.',
    tooManyRequests: 'Zu viele Anfragen. Bitte warten Sie einen Moment und versuchen Sie es erneut.',
  },
  auth: {
    sessionExpired: 'Ihre Sitzung ist abgelaufen. Bitte melden Sie sich erneut an.',
    invalidToken: 'Ungültiges Authentifizierungstoken.',
    accountLocked: 'Ihr Konto wurde gesperrt. Bitte wenden Sie sich an den Support.',
    emailNotVerified: 'Bitte bestätigen Sie Ihre E-Mail-Adresse.',
  },
  file: {
    readError: 'Datei konnte nicht gelesen werden.',
    writeError: 'Datei konnte nicht geschrieben werden.',
    notFound: 'Datei nicht gefunden.',
    accessDenied: 'Zugriff auf die Datei verweigert.',
    invalidFormat: 'Ungültiges Dateiformat.',
    tooLarge: 'Die Datei ist zu groß.',
    corrupted: 'Die Datei scheint beschädigt zu sein.',
  },
  transcription: {
    failed: 'Transkription fehlgeschlagen. Bitte versuchen Sie es erneut.',
    modelNotFound: 'KI-Modell nicht gefunden. Bitte laden Sie das Modell zuerst herunter.',
    audioTooShort: 'Die Aufnahme ist zu kurz für eine Transkription.',
    audioTooLong: 'Die Aufnahme überschreitet die maximale Dauer.',
    unsupportedFormat: 'Nicht unterstütztes Audioformat.',
    processingError: 'Fehler beim Verarbeiten der Audiodatei.',
    gpuError: 'Fehler bei der GPU-Beschleunigung. Es wird auf die CPU ausgewichen.',
    memoryError: 'Nicht genügend Arbeitsspeicher für die Transkription.',
  },
  storage: {
    full: 'Der Speicher ist voll. Bitte geben Sie Speicherplatz frei.',
    writeError: 'Speichern fehlgeschlagen.',
    readError: 'Lesen aus dem Speicher fehlgeschlagen.',
    permissionDenied: 'Keine Berechtigung für den Speicher.',
  },
  update: {
    checkFailed: 'Suche nach Updates fehlgeschlagen.',
    downloadFailed: 'Update konnte nicht heruntergeladen werden.',
    installFailed: 'Update konnte nicht installiert werden.',
    networkError: 'Netzwerkfehler bei der Suche nach Updates.',
  },
  actions: {
    retry: 'Erneut versuchen',
    dismiss: 'Schließen',
    reportIssue: 'Problem melden',
    contactSupport: 'Support kontaktieren',
    viewDetails: 'Details anzeigen',
  },
}
