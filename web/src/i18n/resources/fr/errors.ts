import type { errors as en } from '../en/errors'
import type { Shape } from '../shape'

export const errors: Shape<typeof en> = {
  connectivity: {
    offline: 'Veuillez vérifier votre connexion Internet et réessayer.',
    loginOffline: 'Impossible de se connecter. Veuillez vérifier votre connexion Internet et réessayer.',
    registerOffline: 'Impossible de créer le compte. Veuillez vérifier votre connexion Internet et réessayer.',
    resetPasswordOffline:
      'Impossible d’envoyer l’e-mail de réinitialisation du mot de passe. Veuillez vérifier votre connexion Internet et réessayer.',
    downloadOffline: 'Impossible de télécharger le modèle. Veuillez vérifier votre connexion Internet et réessayer.',
    network: 'Une erreur réseau s’est produite. Veuillez vérifier votre connexion et réessayer.',
    operationFailed: 'L’opération a échoué. Veuillez réessayer.',
  },
  general: {
    unknown: 'Une erreur inconnue s’est produite',
    unexpected: 'Une erreur inattendue s’est produite. Veuillez réessayer.',
    network: 'Erreur réseau. Veuillez vérifier votre connexion Internet.',
    timeout: 'Le délai de la requête a expiré. Veuillez réessayer.',
    serverError: 'Erreur du serveur. Veuillez réessayer plus tard.',
    notFound: 'La ressource demandée est introuvable.',
    unauthorized: 'Vous n’êtes pas autorisé à effectuer cette action.',
    forbidden: 'Accès refusé.',
    badRequest: 'Requête non valide. Veuillez vérifier votre saisie.',
    conflict: 'Un conflit s’est produit. Veuillez actualiser, puis réessayer.',
    tooManyRequests: 'Trop de requêtes. Veuillez patienter, puis réessayer.',
  },
  auth: {
    sessionExpired: 'Votre session a expiré. Veuillez vous reconnecter.',
    invalidToken: 'Jeton d’authentification non valide.',
    accountLocked: 'Votre compte a été verrouillé. Veuillez contacter l’assistance.',
    emailNotVerified: 'Veuillez confirmer votre adresse e-mail.',
  },
  file: {
    readError: 'Impossible de lire le fichier.',
    writeError: 'Impossible d’écrire le fichier.',
    notFound: 'Fichier introuvable.',
    accessDenied: 'Accès au fichier refusé.',
    invalidFormat: 'Format de fichier non valide.',
    tooLarge: 'Le fichier est trop volumineux.',
    corrupted: 'Le fichier semble endommagé.',
  },
  transcription: {
    failed: 'La transcription a échoué. Veuillez réessayer.',
    modelNotFound: 'Modèle d’IA introuvable. Veuillez d’abord télécharger le modèle.',
    audioTooShort: 'L’audio est trop court pour être transcrit.',
    audioTooLong: 'L’audio dépasse la durée maximale.',
    unsupportedFormat: 'Format audio non pris en charge.',
    processingError: 'Erreur lors du traitement du fichier audio.',
    gpuError: 'Erreur d’accélération GPU. Le traitement se poursuit sur le CPU.',
    memoryError: 'Mémoire insuffisante pour la transcription.',
  },
  storage: {
    full: 'L’espace de stockage est saturé. Veuillez libérer de l’espace.',
    writeError: 'Impossible d’enregistrer dans l’espace de stockage.',
    readError: 'Impossible de lire l’espace de stockage.',
    permissionDenied: 'Accès à l’espace de stockage refusé.',
  },
  update: {
    checkFailed: 'Impossible de rechercher des mises à jour.',
    downloadFailed: 'Impossible de télécharger la mise à jour.',
    installFailed: 'Impossible d’installer la mise à jour.',
    networkError: 'Erreur réseau lors de la recherche de mises à jour.',
  },
  actions: {
    retry: 'Réessayer',
    dismiss: 'Ignorer',
    reportIssue: 'Signaler un problème',
    contactSupport: 'Contacter l’assistance',
    viewDetails: 'Voir les détails',
  },
}
