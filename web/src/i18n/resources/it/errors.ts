import type { errors as en } from '../en/errors'
import type { Shape } from '../shape'

export const errors: Shape<typeof en> = {
  connectivity: {
    offline: 'Controlla la connessione a Internet e riprova.',
    loginOffline: 'Impossibile accedere. Controlla la connessione a Internet e riprova.',
    registerOffline: 'Impossibile creare l’account. Controlla la connessione a Internet e riprova.',
    resetPasswordOffline:
      'Impossibile inviare l’e-mail per reimpostare la password. Controlla la connessione a Internet e riprova.',
    downloadOffline: 'Impossibile scaricare il modello. Controlla la connessione a Internet e riprova.',
    network: 'Si è verificato un errore di rete. Controlla la connessione e riprova.',
    operationFailed: 'Operazione non riuscita. Riprova.',
  },
  general: {
    unknown: 'Si è verificato un errore sconosciuto',
    unexpected: 'Si è verificato un errore imprevisto. Riprova.',
    network: 'Errore di rete. Controlla la connessione a Internet.',
    timeout: 'Tempo scaduto per la richiesta. Riprova.',
    serverError: 'Errore del server. Riprova più tardi.',
    notFound: 'La risorsa richiesta non è stata trovata.',
    unauthorized: 'Non hai l’autorizzazione per eseguire questa azione.',
    forbidden: 'Accesso negato.',
    badRequest: 'Richiesta non valida. Controlla i dati inseriti.',
    conflict: 'Si è verificato un conflitto. Aggiorna e riprova.',
    tooManyRequests: 'Troppe richieste. Attendi qualche istante e riprova.',
  },
  auth: {
    sessionExpired: 'La sessione è scaduta. Accedi di nuovo.',
    invalidToken: 'Token di autenticazione non valido.',
    accountLocked: 'Il tuo account è stato bloccato. Contatta l’assistenza.',
    emailNotVerified: 'Verifica il tuo indirizzo e-mail.',
  },
  file: {
    readError: 'Impossibile leggere il file.',
    writeError: 'Impossibile scrivere il file.',
    notFound: 'File non trovato.',
    accessDenied: 'Accesso al file negato.',
    invalidFormat: 'Formato file non valido.',
    tooLarge: 'Il file è troppo grande.',
    corrupted: 'Il file sembra danneggiato.',
  },
  transcription: {
    failed: 'Trascrizione non riuscita. Riprova.',
    modelNotFound: 'Modello di IA non trovato. Scarica prima il modello.',
    audioTooShort: 'L’audio è troppo breve per la trascrizione.',
    audioTooLong: 'L’audio supera la durata massima.',
    unsupportedFormat: 'Formato audio non supportato.',
    processingError: 'Errore durante l’elaborazione del file audio.',
    gpuError: 'Errore dell’accelerazione GPU. Verrà usata la CPU.',
    memoryError: 'Memoria insufficiente per la trascrizione.',
  },
  storage: {
    full: 'Lo spazio di archiviazione è pieno. Libera spazio.',
    writeError: 'Impossibile salvare nell’archiviazione.',
    readError: 'Impossibile leggere dall’archiviazione.',
    permissionDenied: 'Autorizzazione all’archiviazione negata.',
  },
  update: {
    checkFailed: 'Impossibile verificare la presenza di aggiornamenti.',
    downloadFailed: 'Impossibile scaricare l’aggiornamento.',
    installFailed: 'Impossibile installare l’aggiornamento.',
    networkError: 'Errore di rete durante la verifica degli aggiornamenti.',
  },
  actions: {
    retry: 'Riprova',
    dismiss: 'Ignora',
    reportIssue: 'Segnala un problema',
    contactSupport: 'Contatta l’assistenza',
    viewDetails: 'Visualizza dettagli',
  },
}
