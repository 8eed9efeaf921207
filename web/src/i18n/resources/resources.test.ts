import { supportedLanguages, namespaces, type LanguageCode, type Namespace } from '../languages'
import { resources, type TranslationTree } from '.'

// Flattens a namespace into "group.key" -> text.
function flatten(tree: TranslationTree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key
    if (typeof value === 'string') out.set(path, value)
    else for (const [p, v] of flatten(value, path)) out.set(p, v)
  }
  return out
}

const pluralSuffix = /_(zero|one|two|few|many|other)$/
const pluralBase = (path: string) => path.replace(pluralSuffix, '')
// A plural form English does not have, beside a counted English text, that the language's rules choose.
function extraPluralForm(code: LanguageCode, path: string, englishTexts: Map<string, string>): boolean {
  const category = path.match(pluralSuffix)?.[1] as Intl.LDMLPluralRule | undefined
  if (englishTexts.has(path) || !category) return false
  return (
    englishTexts.has(`${pluralBase(path)}_other`) &&
    new Intl.PluralRules(code).resolvedOptions().pluralCategories.includes(category)
  )
}

const placeholders = (text: string) => [...text.matchAll(/\{\{\s*(\w+)\s*\}\}/g)].map((m) => m[1]).sort()
const tags = (text: string) => [...text.matchAll(/<\/?(\w+)>/g)].map((m) => m[0]).sort()
const codes = supportedLanguages.map((l) => l.code)
const english = Object.fromEntries(namespaces.map((ns) => [ns, flatten(resources.en[ns])])) as Record<
  Namespace,
  Map<string, string>
>

// The key tree every language must hold: namespace totals, then groups and subgroups.
const countTable: Record<Namespace, [number, Record<string, number>]> = {
  common: [95, { buttons: 33, labels: 41, messages: 11, time: 10 }],
  auth: [
    116,
    {
      login: 18, signup: 14, forgotPassword: 23, validation: 9, errors: 8, success: 5,
      marketing: 6, hero: 16, loading: 8, oauth: 2, flowErrors: 7,
    },
  ],
  settings: [
    199,
    {
      tabs: 5, header: 2, account: 15, general: 40, models: 33, 'models.names': 6, 'models.sizes': 6,
      privacy: 47, about: 34, deleteAccountDialog: 6, messages: 17,
    },
  ],
  transcription: [
    223,
    {
      title: 1, newTranscription: 1, upload: 6, youtube: 19, cloud: 24, record: 7, settings: 10,
      status: 6, progress: 6, result: 13, 'result.exportFormats': 5, list: 12, uploadModal: 48,
      'uploadModal.fileKind': 2, 'uploadModal.languageNames': 14, 'uploadModal.models': 9,
      transcriptView: 54, 'transcriptView.exportButtons': 4, 'transcriptView.mock': 4,
      'transcriptView.errors': 2, 'transcriptView.toasts': 11, actions: 10, errors: 6,
    },
  ],
  errors: [
    50,
    { connectivity: 7, general: 11, auth: 4, file: 7, transcription: 8, storage: 4, update: 4, actions: 5 },
  ],
  app: [
    337,
    {
      shell: 3, sidebar: 16, 'sidebar.workspace': 5, 'sidebar.nav': 8, 'sidebar.user': 2, dashboard: 41,
      'dashboard.header': 3, 'dashboard.actions': 8, 'dashboard.recent': 4, 'dashboard.table': 4,
      'dashboard.fileType': 2, 'dashboard.mode': 4, 'dashboard.status': 5, 'dashboard.empty': 1,
      'dashboard.rowActions': 5, 'dashboard.greeting': 3, 'dashboard.support': 2, translateModal: 16,
      'translateModal.errors': 2, files: 34, 'files.headers': 3, 'files.filters': 3, 'files.table': 5,
      'files.types': 6, 'files.empty': 4, 'files.deleteConfirm': 3, 'files.renameModal': 6, notes: 22,
      subtitles: 120, 'subtitles.generator': 44, 'subtitles.editor': 70, 'subtitles.slowOnCpu': 6,
      modals: 85, 'modals.updatePrompt': 16, 'modals.support': 15, 'modals.unsavedChanges': 5,
      'modals.workspace': 22, 'modals.downloadClose': 4, 'modals.modelDownload': 23,
    },
  ],
}

describe('translation resources', () => {
  it.each(codes)('%s holds exactly the English keys, placeholders and tags', (code) => {
    for (const ns of namespaces) {
      const texts = flatten(resources[code][ns])
      const own = [...texts.keys()].filter((path) => !extraPluralForm(code, path, english[ns]))
      expect(own.sort(), `${code}:${ns}`).toEqual([...english[ns].keys()].sort())
      for (const [path, translated] of texts) {
        const text = english[ns].get(path) ?? english[ns].get(`${pluralBase(path)}_other`) ?? ''
        expect(placeholders(translated), `${code} ${ns}:${path}`).toEqual(placeholders(text))
        expect(tags(translated), `${code} ${ns}:${path}`).toEqual(tags(text))
      }
    }
  })

  // A form the language's rules choose but the language lacks falls back to English:
  // French would say "1000000 items moved".
  it.each(codes)('%s carries every plural form its rules choose', (code) => {
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories
    for (const ns of namespaces) {
      const texts = flatten(resources[code][ns])
      const counted = [...english[ns].keys()].filter((p) => p.endsWith('_other')).map(pluralBase)
      for (const base of counted)
        for (const category of categories) {
          // The singular may sit under the bare key, which is taken when "_one" is missing.
          const present = texts.has(`${base}_${category}`) || (category === 'one' && texts.has(base))
          expect(present, `${code} ${ns}:${base}_${category}`).toBe(true)
        }
    }
  })

  it.each(namespaces)('%s follows the count table', (ns) => {
    const [total, groups] = countTable[ns]
    const paths = [...english[ns].keys()]
    expect(paths).toHaveLength(total)
    const expected = Object.entries(groups).map(([group]) => [group, groups[group]])
    const actual = Object.keys(groups).map((group) => [
      group,
      paths.filter((p) => p === group || p.startsWith(`${group}.`)).length,
    ])
    expect(actual).toEqual(expected)
  })

  it('uses exactly the agreed placeholder names', () => {
    const used = new Set(namespaces.flatMap((ns) => [...english[ns].values()].flatMap(placeholders)))
    expect([...used].sort()).toEqual(
      [
        'alignment', 'approxSize', 'code', 'count', 'current', 'duration', 'email', 'end', 'filename',
        'format', 'items', 'language', 'latest', 'message', 'model', 'name', 'number', 'path', 'percent',
        'position', 'seconds', 'size', 'start', 'time', 'timeRange', 'value', 'version', 'workspaces', 'year',
      ].sort(),
    )
  })

  it('uses lower camel case keys except for the groups keyed by run-time values', () => {
    const valueKeyed = /^(settings:models\.(names|sizes)|app:subtitles\.(editor\.presets|slowOnCpu\.\w+))\./
    for (const ns of namespaces)
      for (const path of english[ns].keys()) {
        if (valueKeyed.test(`${ns}:${path}`)) continue
        for (const part of path.split('.')) expect(part, `${ns}:${path}`).toMatch(/^[a-z][a-zA-Z0-9]*(_one|_other)?$/)
      }
  })

  it('keeps the paragraph breaks of the slow-on-CPU descriptions in every language', () => {
    for (const code of codes) {
      const texts = flatten(resources[code].app)
      for (const kind of ['precision', 'accurate_diarization', 'both'])
        expect(texts.get(`subtitles.slowOnCpu.descriptions.${kind}`)?.split('\n\n'), `${code} ${kind}`).toHaveLength(2)
    }
  })
})

// Texts that are the same as English in every language: product, service and model names,
// codes and units, and the two language names every language writes alike.
const sameInEveryLanguage = new Set([
  'OK', 'Brevin', 'Google', 'Microsoft', 'CPU', 'GPU', 'Hindi', 'Urdu',
  '142 MB', '466 MB', '~1.5 GB', '1.0 GB', '~{{size}} MB',
  'Rapid', 'Standard', 'Precision', 'Fast', 'Rapid (Base)', 'Standard (Small)', 'Precision (Large-v3-Turbo)',
  'PyAnnote 3.1 (Accurate)', 'SpeechBrain ECAPA-TDNN (Fast)', 'Qwen 2.5-1.5B Instruct',
])
// Words each language really writes as English does.
const sameWords: Record<LanguageCode, string[]> = {
  en: [],
  de: [
    'Name', 'Version', 'Optional', 'Info', 'Status', 'Audio', 'Video', 'Text', 'Support', 'Original', 'Build',
    'Website', 'Dashboard', 'Format:', 'Position: {{position}}', '(optional)',
  ],
  nl: [
    'Info', 'Status', 'Type', 'Account', 'Privacy', 'Help', 'Audio', 'Video', 'Document', 'Model', 'MODEL:',
    'Support', 'Website', 'Build', 'Dashboard', 'Enter', 'Project: {{name}}',
  ],
  es: ['General', 'Manual', 'No', 'Error', 'Error: {{message}}', 'Personal', 'Audio', 'Color'],
  fr: [
    'Date', 'Type', 'Description', 'Options', 'Version', 'Message', 'Transcription', 'Transcriptions', 'Audio',
    'Document', 'Mode', 'Stable', 'Styles', '{{count}} minute', '{{count}} minutes',
  ],
  it: ['No', 'Account', 'Password', 'Privacy', 'Audio', 'Video', 'File', 'Dashboard'],
}
// Nothing to translate: dashes, arrows and placeholders only.
const hasWords = (text: string) => /\p{L}/u.test(text.replace(/\{\{\s*\w+\s*\}\}/g, ''))

describe('translation coverage', () => {
  it.each(codes.filter((c) => c !== 'en'))('%s translates every text', (code) => {
    const untranslated: string[] = []
    for (const ns of namespaces) {
      const texts = flatten(resources[code][ns])
      for (const [path, text] of english[ns]) {
        if (texts.get(path) !== text || !hasWords(text)) continue
        if (!sameInEveryLanguage.has(text) && !sameWords[code].includes(text)) untranslated.push(`${ns}:${path} "${text}"`)
      }
    }
    expect(untranslated).toEqual([])
  })

  // Each entry of the lists must still be used, so a list never outgrows what it excuses.
  it.each(codes.filter((c) => c !== 'en'))('%s uses every word it keeps as English', (code) => {
    const kept = new Set(
      namespaces.flatMap((ns) => {
        const texts = flatten(resources[code][ns])
        return [...english[ns]].filter(([path, text]) => texts.get(path) === text).map(([, text]) => text)
      }),
    )
    expect(sameWords[code].filter((word) => !kept.has(word))).toEqual([])
  })

  it('names the sidebar entries as agreed in every language', () => {
    const nav = (code: LanguageCode) => Object.values(resources[code].app.sidebar.nav)
    expect(nav('de')).toEqual([
      'Hauptmenü', 'Schnellzugriff', 'Dashboard', 'Alle Dateien', 'Sprachnotiz', 'Untertitel-Generator',
      'Modellverwaltung', 'Daten & Datenschutz',
    ])
    expect(nav('nl')).toEqual([
      'Hoofdmenu', 'Snelle toegang', 'Dashboard', 'Alle bestanden', 'Spraaknotitie', 'Ondertitelgenerator',
      'Modelbeheer', 'Gegevens & privacy',
    ])
    expect(nav('es')).toEqual([
      'Menú principal', 'Acceso rápido', 'Panel', 'Todos los archivos', 'Nota de voz', 'Generador de subtítulos',
      'Gestor de modelos', 'Datos y privacidad',
    ])
    expect(nav('fr')).toEqual([
      'Menu principal', 'Accès rapide', 'Tableau de bord', 'Tous les fichiers', 'Note vocale',
      'Générateur de sous-titres', 'Gestion des modèles', 'Données et confidentialité',
    ])
    expect(nav('it')).toEqual([
      'Menu principale', 'Accesso rapido', 'Dashboard', 'Tutti i file', 'Nota vocale', 'Generatore di sottotitoli',
      'Gestione modelli', 'Dati e privacy',
    ])
  })

  // One word per language for the things the screens keep naming.
  it.each([
    ['de', 'Transkript', 'Arbeitsbereich', 'Modell'],
    ['nl', 'transcriptie', 'werkruimte', 'model'],
    ['es', 'transcripción', 'espacio de trabajo', 'modelo'],
    ['fr', 'transcription', 'espace de travail', 'modèle'],
    ['it', 'trascrizione', 'area di lavoro', 'modello'],
  ] as const)('%s names transcripts, workspaces and models consistently', (code, transcript, workspace, model) => {
    const t = flatten(resources[code].transcription)
    const a = flatten(resources[code].app)
    const has = (text: string | undefined, word: string) => expect(text?.toLowerCase()).toContain(word.toLowerCase())
    has(t.get('transcriptView.editTranscript'), transcript)
    has(t.get('transcriptView.loading'), transcript)
    has(a.get('modals.unsavedChanges.description'), transcript)
    has(a.get('sidebar.workspace.createWorkspace'), workspace)
    has(a.get('modals.workspace.deleteTitle'), workspace)
    has(t.get('uploadModal.chooseModel'), model)
    has(a.get('modals.modelDownload.downloadModel'), model)
  })
})
