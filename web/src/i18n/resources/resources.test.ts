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
      expect([...texts.keys()].sort(), `${code}:${ns}`).toEqual([...english[ns].keys()].sort())
      for (const [path, text] of english[ns]) {
        const translated = texts.get(path) ?? ''
        expect(placeholders(translated), `${code} ${ns}:${path}`).toEqual(placeholders(text))
        expect(tags(translated), `${code} ${ns}:${path}`).toEqual(tags(text))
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

// Which texts a language translates, and which stay English.
function isTranslated(code: LanguageCode, ns: Namespace, path: string): boolean {
  const under = (group: string) => path === group || path.startsWith(`${group}.`)
  const summary = path === 'transcriptView.summaryLabel' || path === 'transcriptView.summaryParseError'
  if (code === 'de') {
    if (ns === 'errors') return !under('connectivity')
    if (ns !== 'transcription') return true
    if (under('uploadModal')) return false
    if (under('transcriptView')) return summary
    if (under('youtube'))
      return ['title', 'urlPlaceholder', 'import', 'importing', 'invalidUrl', 'downloadFailed'].some(
        (k) => path === `youtube.${k}`,
      )
    if (under('cloud')) return ['title', 'selectProvider', 'connectAccount', 'selectFile'].some((k) => path === `cloud.${k}`)
    return true
  }
  if (ns === 'auth' || ns === 'settings') return true
  if (ns === 'app') return code === 'nl'
  if (ns === 'transcription') return summary
  return false
}

// Words that are the same in the translated language: product, model and unit names,
// loanwords the language uses as they are, and texts made only of placeholders.
const sameInEveryLanguage = new Set([
  'OK', 'Info', 'Status', 'Dashboard', 'Brevin', 'Google', 'Microsoft', 'CPU', 'GPU', '—',
  '142 MB', '466 MB', '~1.6 GB', '1.1 GB', '~{{size}} MB', '{{name}} ({{code}})', '{{current}} -> {{latest}}',
  'Rapid', 'Standard', 'Precision', 'Fast', 'Rapid (Base)', 'Standard (Small)', 'Precision (Large-v3-Turbo)',
  'PyAnnote 3.1 (Accurate)', 'SpeechBrain ECAPA-TDNN (Fast)', 'Qwen 2.5-1.5B Instruct',
])
const sameWords: Record<LanguageCode, string[]> = {
  en: [],
  de: ['Name', 'Version', 'Optional', 'Audio', 'Video', 'Support', 'Original', 'Format:', 'Position: {{position}}', 'Build', 'Website', '(optional)'],
  nl: ['Account', 'Privacy', 'Support', 'Website', 'Build', 'Audio', 'Video', 'Document', 'Type', 'Model', 'MODEL:', 'Enter', 'Project: {{name}}'],
  es: ['General'],
  fr: ['Version', 'Stable'],
  it: ['Account', 'Password', 'Privacy'],
}

describe('translation coverage', () => {
  it.each(codes.filter((c) => c !== 'en'))('%s translates its groups and leaves the others English', (code) => {
    const untranslated: string[] = []
    const unexpected: string[] = []
    for (const ns of namespaces) {
      const texts = flatten(resources[code][ns])
      for (const [path, text] of english[ns]) {
        const value = texts.get(path)
        if (isTranslated(code, ns, path)) {
          if (value === text && !sameInEveryLanguage.has(text) && !sameWords[code].includes(text))
            untranslated.push(`${ns}:${path}`)
        } else if (value !== text && !(ns === 'transcription' && path === 'youtube.urlPlaceholder')) {
          unexpected.push(`${ns}:${path}`)
        }
      }
    }
    expect(untranslated).toEqual([])
    expect(unexpected).toEqual([])
  })

  it('gives the video-link placeholder its own English text where the dialog is not translated', () => {
    for (const code of ['nl', 'es', 'fr', 'it'] as const)
      expect(flatten(resources[code].transcription).get('youtube.urlPlaceholder')).toBe('Paste YouTube URL here')
  })

  it('names the sidebar entries as agreed in German and Dutch', () => {
    const nav = (code: LanguageCode) => Object.values(resources[code].app.sidebar.nav)
    expect(nav('de')).toEqual([
      'Hauptmenü', 'Schnellzugriff', 'Dashboard', 'Alle Dateien', 'Sprachnotiz', 'Untertitel-Generator',
      'Modellverwaltung', 'Daten & Datenschutz',
    ])
    expect(nav('nl')).toEqual([
      'Hoofdmenu', 'Snelle toegang', 'Dashboard', 'Alle bestanden', 'Spraaknotitie', 'Ondertitelgenerator',
      'Modelbeheer', 'Gegevens & privacy',
    ])
    for (const code of ['es', 'fr', 'it'] as const) expect(nav(code)).toEqual(nav('en'))
  })
})
