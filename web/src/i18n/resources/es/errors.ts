import type { errors as en } from '../en/errors'
import type { Shape } from '../shape'

export const errors: Shape<typeof en> = {
  connectivity: {
    offline: 'Comprueba tu conexión a Internet e inténtalo de nuevo.',
    loginOffline: 'No se ha podido iniciar sesión. Comprueba tu conexión a Internet e inténtalo de nuevo.',
    registerOffline: 'No se ha podido crear la cuenta. Comprueba tu conexión a Internet e inténtalo de nuevo.',
    resetPasswordOffline:
      'No se ha podido enviar el correo para restablecer la contraseña. Comprueba tu conexión a Internet e inténtalo de nuevo.',
    downloadOffline: 'No se ha podido descargar el modelo. Comprueba tu conexión a Internet e inténtalo de nuevo.',
    network: 'Se ha producido un error de red. Comprueba tu conexión e inténtalo de nuevo.',
    operationFailed: 'No se ha podido completar la operación. Inténtalo de nuevo.',
  },
  general: {
    unknown: 'Se ha producido un error desconocido',
    unexpected: 'Se ha producido un error inesperado. Inténtalo de nuevo.',
    network: 'Error de red. Comprueba tu conexión a Internet.',
    timeout: 'Se ha agotado el tiempo de espera de la solicitud. Inténtalo de nuevo.',
    serverError: 'Error del servidor. Inténtalo de nuevo más tarde.',
    notFound: 'No se ha encontrado el recurso solicitado.',
    unauthorized: 'No tienes autorización para realizar esta acción.',
    forbidden: 'Acceso denegado.',
    badRequest: 'Solicitud no válida. Revisa los datos introducidos.',
    conflict: 'Se ha producido un conflicto. Actualiza e inténtalo de nuevo.',
    tooManyRequests: 'Demasiadas solicitudes. Espera un momento e inténtalo de nuevo.',
  },
  auth: {
    sessionExpired: 'Tu sesión ha caducado. Vuelve a iniciar sesión.',
    invalidToken: 'Token de autenticación no válido.',
    accountLocked: 'Tu cuenta se ha bloqueado. Ponte en contacto con el soporte.',
    emailNotVerified: 'Verifica tu dirección de correo electrónico.',
  },
  file: {
    readError: 'No se ha podido leer el archivo.',
    writeError: 'No se ha podido escribir el archivo.',
    notFound: 'No se ha encontrado el archivo.',
    accessDenied: 'Acceso al archivo denegado.',
    invalidFormat: 'Formato de archivo no válido.',
    tooLarge: 'El archivo es demasiado grande.',
    corrupted: 'Parece que el archivo está dañado.',
  },
  transcription: {
    failed: 'No se ha podido completar la transcripción. Inténtalo de nuevo.',
    modelNotFound: 'No se ha encontrado el modelo de IA. Descarga primero el modelo.',
    audioTooShort: 'El audio es demasiado corto para transcribirlo.',
    audioTooLong: 'El audio supera la duración máxima.',
    unsupportedFormat: 'Formato de audio no compatible.',
    processingError: 'Error al procesar el archivo de audio.',
    gpuError: 'Error de aceleración por GPU. Se usará la CPU.',
    memoryError: 'No hay memoria suficiente para la transcripción.',
  },
  storage: {
    full: 'El almacenamiento está lleno. Libera espacio.',
    writeError: 'No se ha podido guardar en el almacenamiento.',
    readError: 'No se ha podido leer el almacenamiento.',
    permissionDenied: 'Permiso de almacenamiento denegado.',
  },
  update: {
    checkFailed: 'No se han podido buscar actualizaciones.',
    downloadFailed: 'No se ha podido descargar la actualización.',
    installFailed: 'No se ha podido instalar la actualización.',
    networkError: 'Error de red al buscar actualizaciones.',
  },
  actions: {
    retry: 'Reintentar',
    dismiss: 'Descartar',
    reportIssue: 'Informar de un problema',
    contactSupport: 'Contactar con el soporte',
    viewDetails: 'Ver detalles',
  },
}
