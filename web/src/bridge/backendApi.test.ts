import { initTranslations } from '../i18n/i18n'
import {
  backendApi,
  browserActiveUserKey,
  browserModeText,
  browserSettingsKey,
  browserTranscriptsPath,
  storageChangeBrowserText,
  storeUpdatesText,
  updateDownloadBrowserText,
  updateInstallBrowserText,
  type BackendApi,
} from './backendApi'
import { forgetDistributionMode } from './distribution'
import { installFakeHost, type FakeHost } from './fakeHost'
import { missingBridgeText } from './ipc'

// How a wrapper treats a failed command.
type Failure =
  | 'rethrow' // logs, then rejects with the error text
  | 'quiet' // rejects with the error text, logs nothing
  | { value: unknown } // logs, resolves with the value
  | { record: (error: string) => unknown } // logs, resolves with the failure record

// What a wrapper does in a plain browser: its own answer without a call, or its failure rule.
type Browser = 'failure-rule' | { value: unknown; warns?: boolean } | { rejects: string }

interface Case {
  call: (api: BackendApi) => Promise<unknown>
  command: string
  sent: Record<string, unknown>
  answer: unknown
  /** The wrapper's answer when the host answers; defaults to the host's answer. */
  resolves?: unknown
  failure: Failure
  browser: Browser
}

const failedRecord = (error: string) => ({ success: false, error })
const workspace = { id: 'team', name: 'Team', color: '#6366F1', createdAt: '2025-03-07T10:00:00Z', isDefault: false }
const segment = { id: '1', start_time: 0, end_time: 1.5, text: 'Hello' }
const options = {
  audio_path: '/home/u/talk.wav',
  language: 'en',
  model: 'small',
  num_speakers: 2,
  enable_diarization: true,
  diarization_mode: 'fast',
  force_cpu: false,
}
const subtitleOptions = { video_path: '/home/u/clip.mp4', model: 'base', max_words_per_segment: 8, force_cpu: true }

const cases: Record<string, Case> = {
  getMediaDuration: {
    call: (api) => api.getMediaDuration('/m/a.wav'),
    command: 'get_media_duration',
    sent: { filePath: '/m/a.wav' },
    answer: 12.5,
    failure: { value: null },
    browser: { value: null, warns: true },
  },
  transcribeAudio: {
    call: (api) => api.transcribeAudio(options),
    command: 'transcribe_audio',
    sent: { options },
    answer: { success: true, output: 'ok', error: null, output_file: '/t/transcript.txt', transcription_id: '1700' },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  detectGpu: {
    call: (api) => api.detectGpu(),
    command: 'detect_gpu',
    sent: {},
    answer: { gpu_available: true, gpu_name: 'GPU', cuda_version: '12.1' },
    failure: { value: { gpu_available: false, gpu_name: null, cuda_version: null } },
    browser: 'failure-rule',
  },
  readTranscriptFile: {
    call: (api) => api.readTranscriptFile('/t/transcript.txt'),
    command: 'read_transcript_file',
    sent: { filePath: '/t/transcript.txt' },
    answer: 'text',
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  writeTranscriptFile: {
    call: (api) => api.writeTranscriptFile('/t/transcript.txt', 'new text'),
    command: 'write_transcript_file',
    sent: { filePath: '/t/transcript.txt', content: 'new text' },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  saveBinaryFile: {
    call: (api) => api.saveBinaryFile('/t/out.pdf', new Uint8Array([0, 37, 255])),
    command: 'save_binary_file',
    sent: { filePath: '/t/out.pdf', content: [0, 37, 255] },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  updateTranscriptMetadata: {
    call: (api) => api.updateTranscriptMetadata('1700', { tags: ['a'] }),
    command: 'update_transcript_metadata',
    sent: { transcriptId: '1700', updates: { tags: ['a'] } },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  downloadYoutubeAudio: {
    call: (api) => api.downloadYoutubeAudio('https://v.example/w?v=1'),
    command: 'download_youtube_audio',
    sent: { youtubeUrl: 'https://v.example/w?v=1' },
    answer: { success: true, file_path: '/a.wav', video_title: 'T', duration: 3, error: null, transcription_id: '1' },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  downloadCloudAudio: {
    call: (api) => api.downloadCloudAudio('https://files.example/a.mp3'),
    command: 'download_cloud_audio',
    sent: { url: 'https://files.example/a.mp3' },
    answer: { success: true, file_path: '/a.mp3', video_title: null, duration: null, error: null, transcription_id: '2' },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  checkModelStatus: {
    call: (api) => api.checkModelStatus('small'),
    command: 'check_model_status',
    sent: { modelId: 'small' },
    answer: { downloaded: true, model_path: '/m/small', display_name: 'Standard', size_mb: 466, error: null, source_is_local: true },
    failure: { record: (error) => ({ downloaded: false, display_name: 'small', size_mb: 0, error }) },
    browser: 'failure-rule',
  },
  downloadModel: {
    call: (api) => api.downloadModel('base'),
    command: 'download_model',
    sent: { modelId: 'base' },
    answer: { success: true, model_path: '/m/base', display_name: 'Rapid', error: null },
    // "boom" names nothing the user can act on, so the friendly text is the general one.
    failure: { record: () => ({ success: false, error: 'Operation failed. Please try again.' }) },
    browser: 'failure-rule',
  },
  deleteModelFromDisk: {
    call: (api) => api.deleteModelFromDisk('fast2'),
    command: 'delete_model_from_disk',
    sent: { modelId: 'fast2' },
    answer: { success: true, message: 'deleted', error: null },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  getTranslationLanguages: {
    call: (api) => api.getTranslationLanguages(),
    command: 'get_translation_languages',
    sent: {},
    answer: [{ from_code: 'en', from_name: 'English', to_code: 'es', to_name: 'Spanish' }],
    failure: { value: [] },
    browser: 'failure-rule',
  },
  getAvailableTranslationPackages: {
    call: (api) => api.getAvailableTranslationPackages(),
    command: 'get_available_translation_packages',
    sent: {},
    answer: [{ from_code: 'en', from_name: 'English', to_code: 'es', to_name: 'Spanish', installed: false }],
    failure: { value: [] },
    browser: 'failure-rule',
  },
  installTranslationPackage: {
    call: (api) => api.installTranslationPackage('en', 'es'),
    command: 'install_translation_package',
    sent: { fromCode: 'en', toCode: 'es' },
    answer: { success: true, error: null },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  translateTranscript: {
    call: (api) => api.translateTranscript('/t/transcript.txt', '1700', 'en', 'es', 'Spanish'),
    command: 'translate_transcript',
    sent: { transcriptPath: '/t/transcript.txt', transcriptionId: '1700', fromCode: 'en', toCode: 'es', toName: 'Spanish' },
    answer: { success: true, translated_file_path: '/t/transcript_es.txt', target_language_name: 'Spanish', target_language_code: 'es', error: null },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  showInFolder: {
    call: (api) => api.showInFolder('/t/transcript.txt'),
    command: 'show_in_folder',
    sent: { path: '/t/transcript.txt' },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  generateSummary: {
    call: (api) => api.generateSummary('/t/transcript.txt', '1700'),
    command: 'generate_summary',
    sent: { transcriptPath: '/t/transcript.txt', transcriptionId: '1700', forceCpu: false },
    answer: { success: true, summary_path: '/t/summary.txt', summary_content: 'S', error: null },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  getSummary: {
    call: (api) => api.getSummary('/t/transcript.txt'),
    command: 'get_summary',
    sent: { transcriptPath: '/t/transcript.txt' },
    answer: { success: false, summary_path: null, summary_content: null, error: null },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  startDictation: {
    call: (api) => api.startDictation(),
    command: 'start_dictation',
    sent: { model: 'base' },
    answer: { success: true, text: 'hi', error: null, audio_path: '/v/1_audio.wav' },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  cancelDictation: {
    call: (api) => api.cancelDictation(),
    command: 'cancel_dictation',
    sent: {},
    answer: true,
    failure: { value: false },
    browser: 'failure-rule',
  },
  saveNote: {
    call: (api) => api.saveNote('text', null, 'base'),
    command: 'save_note',
    sent: { content: 'text', audioPath: null, model: 'base' },
    answer: { id: '1', content: 'text', created: 'Mar 05, 2025 at 02:07 PM', audioPath: null, model: 'base' },
    failure: { value: null },
    browser: 'failure-rule',
  },
  listNotes: {
    call: (api) => api.listNotes('personal'),
    command: 'list_notes',
    sent: { workspaceId: 'personal' },
    answer: [],
    failure: { value: [] },
    browser: 'failure-rule',
  },
  deleteNote: {
    call: (api) => api.deleteNote('1'),
    command: 'delete_note',
    sent: { noteId: '1' },
    answer: true,
    failure: { value: false },
    browser: 'failure-rule',
  },
  listWorkspaces: {
    call: (api) => api.listWorkspaces(),
    command: 'list_workspaces',
    sent: {},
    answer: [workspace],
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  createWorkspace: {
    call: (api) => api.createWorkspace('Team', '#6366F1'),
    command: 'create_workspace',
    sent: { name: 'Team', color: '#6366F1' },
    answer: workspace,
    failure: { value: null },
    browser: 'failure-rule',
  },
  deleteWorkspace: {
    call: (api) => api.deleteWorkspace('team'),
    command: 'delete_workspace',
    sent: { workspaceId: 'team' },
    answer: true,
    failure: { value: false },
    browser: 'failure-rule',
  },
  getActiveWorkspace: {
    call: (api) => api.getActiveWorkspace(),
    command: 'get_active_workspace',
    sent: {},
    answer: 'personal',
    failure: { value: null },
    browser: 'failure-rule',
  },
  setActiveWorkspace: {
    call: (api) => api.setActiveWorkspace('team'),
    command: 'set_active_workspace',
    sent: { workspaceId: 'team' },
    // The host answers null; the wrapper reports success as true.
    answer: null,
    resolves: true,
    failure: { value: false },
    browser: 'failure-rule',
  },
  renameWorkspace: {
    call: (api) => api.renameWorkspace('team', 'Crew'),
    command: 'rename_workspace',
    sent: { workspaceId: 'team', newName: 'Crew' },
    answer: { ...workspace, name: 'Crew' },
    failure: { value: null },
    browser: 'failure-rule',
  },
  generateSubtitles: {
    call: (api) => api.generateSubtitles(subtitleOptions),
    command: 'generate_subtitles',
    sent: { options: subtitleOptions },
    answer: { success: true, subtitle_id: '9', subtitle_path: '/s/subtitles.json', video_path: '/s/clip.mp4', duration: null, segments: [segment], error: null },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  saveSubtitles: {
    call: (api) => api.saveSubtitles('/s/subtitles.json', [segment]),
    command: 'save_subtitles',
    sent: { subtitlePath: '/s/subtitles.json', segments: [segment] },
    answer: true,
    failure: { value: false },
    browser: 'failure-rule',
  },
  loadSubtitles: {
    call: (api) => api.loadSubtitles('/s/subtitles.json'),
    command: 'load_subtitles',
    sent: { subtitlePath: '/s/subtitles.json' },
    answer: [segment],
    failure: { value: [] },
    browser: 'failure-rule',
  },
  listSubtitleProjects: {
    call: (api) => api.listSubtitleProjects('personal'),
    command: 'list_subtitle_projects',
    sent: { workspaceId: 'personal' },
    answer: [],
    failure: { value: [] },
    browser: 'failure-rule',
  },
  deleteSubtitleProject: {
    call: (api) => api.deleteSubtitleProject('9'),
    command: 'delete_subtitle_project',
    sent: { subtitleId: '9' },
    // "none was found" is the host's false, passed on.
    answer: false,
    failure: { value: false },
    browser: 'failure-rule',
  },
  translateSubtitles: {
    call: (api) => api.translateSubtitles('/s/subtitles.json', '9', 'en', 'de', 'German'),
    command: 'translate_subtitles',
    sent: { subtitlePath: '/s/subtitles.json', subtitleId: '9', fromCode: 'en', toCode: 'de', toName: 'German' },
    answer: { success: true, translated_file_path: '/s/subtitles_de.json', target_language_name: 'German', target_language_code: 'de', error: null },
    failure: { record: failedRecord },
    browser: 'failure-rule',
  },
  setActiveUser: {
    call: (api) => api.setActiveUser('user-1'),
    command: 'set_active_user',
    sent: { userId: 'user-1' },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: { value: undefined },
  },
  getAppSettings: {
    call: (api) => api.getAppSettings(),
    command: 'get_app_settings',
    sent: {},
    answer: { base_storage_path: null, ui_language: 'de' },
    failure: 'rethrow',
    browser: { value: { transcripts_base_path: null } },
  },
  getSystemLocale: {
    call: (api) => api.getSystemLocale(),
    command: 'get_system_locale',
    sent: {},
    answer: 'de-DE',
    failure: 'rethrow',
    browser: { value: navigator.language || 'en-US' },
  },
  saveUiLanguage: {
    call: (api) => api.saveUiLanguage('fr'),
    command: 'save_ui_language',
    sent: { language: 'fr' },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: { value: undefined },
  },
  getTranscriptsPath: {
    call: (api) => api.getTranscriptsPath(),
    command: 'get_transcripts_path',
    sent: {},
    answer: '/home/u/.local/share/Brevin/transcripts',
    failure: 'rethrow',
    browser: { value: browserTranscriptsPath },
  },
  changeStorageLocation: {
    call: (api) => api.changeStorageLocation('/data/q'),
    command: 'change_storage_location',
    sent: { newPath: '/data/q' },
    answer: { success: true, new_path: '/data/q', files_moved: 2, error: null },
    failure: { record: (error) => ({ success: false, new_path: null, files_moved: null, error }) },
    browser: { value: { success: false, new_path: null, files_moved: null, error: storageChangeBrowserText } },
  },
  getUpdatePreferences: {
    call: (api) => api.getUpdatePreferences(),
    command: 'get_update_preferences',
    sent: {},
    answer: { auto_check_enabled: false, skip_version: '2.0.0', remind_after: null },
    failure: 'rethrow',
    browser: { value: { auto_check_enabled: true, skip_version: null, remind_after: null } },
  },
  setUpdatePreferences: {
    call: (api) => api.setUpdatePreferences(undefined, '2.0.0'),
    command: 'set_update_preferences',
    sent: { autoCheckEnabled: null, skipVersion: '2.0.0', remindAfter: null },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: { value: undefined },
  },
  checkForUpdates: {
    call: (api) => api.checkForUpdates('https://acct.example/functions/v1/check-app-update'),
    command: 'check_for_updates',
    sent: {
      apiUrl: 'https://acct.example/functions/v1/check-app-update',
      channel: 'stable',
      appInstanceId: null,
      ignoreUserDeferrals: false,
    },
    answer: { available: false, reason: null, current_version: '1.5.7', channel: 'stable', release: null },
    failure: 'rethrow',
    browser: {
      value: { available: false, reason: 'browser_mode_no_desktop_updates', current_version: '0.0.0', channel: 'stable', release: null },
    },
  },
  downloadUpdate: {
    call: (api) => api.downloadUpdate(),
    command: 'download_update',
    sent: {},
    answer: { success: true, version: '2.0.0', staging_dir: '/d/q.AppImage', artifact_count: 1 },
    failure: 'rethrow',
    browser: { rejects: updateDownloadBrowserText },
  },
  applyUpdateAndRestart: {
    call: (api) => api.applyUpdateAndRestart(),
    command: 'apply_update_and_restart',
    sent: {},
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: { rejects: updateInstallBrowserText },
  },
  checkCachedDownload: {
    call: (api) => api.checkCachedDownload(),
    command: 'check_cached_download',
    sent: { targetVersion: null },
    answer: { version: '2.0.0', installer_path: '/d/q.AppImage', installer_sha256: 'ab', installer_size: 9, downloaded_at: '2025-01-01T00:00:00+00:00' },
    failure: 'rethrow',
    browser: { value: null },
  },
  listAudioDevices: {
    call: (api) => api.listAudioDevices(),
    command: 'list_audio_devices',
    sent: {},
    answer: [{ id: 3, name: 'USB mic', isDefault: true }],
    failure: { value: [] },
    browser: { value: [] },
  },
  getSelectedMicrophone: {
    call: (api) => api.getSelectedMicrophone(),
    command: 'get_selected_microphone',
    sent: {},
    answer: 3,
    failure: { value: null },
    browser: { value: null },
  },
  setSelectedMicrophone: {
    call: (api) => api.setSelectedMicrophone(3),
    command: 'set_selected_microphone',
    sent: { deviceId: 3 },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: { value: undefined },
  },
  deleteAllWorkspaceData: {
    call: (api) => api.deleteAllWorkspaceData('team'),
    command: 'delete_all_workspace_data',
    sent: { workspaceId: 'team' },
    answer: { success: true, transcriptions_deleted: 2, voice_notes_deleted: 1, subtitles_deleted: 0, error: null },
    failure: {
      record: (error) => ({ success: false, transcriptions_deleted: 0, voice_notes_deleted: 0, subtitles_deleted: 0, error }),
    },
    browser: {
      value: { success: false, transcriptions_deleted: 0, voice_notes_deleted: 0, subtitles_deleted: 0, error: browserModeText },
    },
  },
  // Commands the frame, the sign-in and the support client call.
  getAppVersion: {
    call: (api) => api.getAppVersion(),
    command: 'get_app_version',
    sent: {},
    answer: '1.5.7',
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  storeAuthToken: {
    call: (api) => api.storeAuthToken('tok'),
    command: 'store_auth_token',
    sent: { token: 'tok' },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  clearAuthToken: {
    call: (api) => api.clearAuthToken(),
    command: 'clear_auth_token',
    sent: {},
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  logSupportEvent: {
    call: (api) => api.logSupportEvent({ level: 'INFO', event: 'app.test', message: 'm' }),
    command: 'log_support_event',
    sent: { payload: { level: 'INFO', event: 'app.test', message: 'm' } },
    answer: null,
    failure: 'quiet',
    browser: 'failure-rule',
  },
  listTranscriptions: {
    call: (api) => api.listTranscriptions('personal'),
    command: 'list_transcriptions',
    sent: { workspaceId: 'personal' },
    answer: [],
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  cancelTranscription: {
    call: (api) => api.cancelTranscription(),
    command: 'cancel_transcription',
    sent: {},
    answer: true,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  deleteIncompleteSubtitleProjects: {
    call: (api) => api.deleteIncompleteSubtitleProjects(),
    command: 'delete_incomplete_subtitle_projects',
    sent: {},
    answer: 2,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  deleteTranscription: {
    call: (api) => api.deleteTranscription('1700'),
    command: 'delete_transcription',
    sent: { transcriptionId: '1700' },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  updateSubtitleMetadata: {
    call: (api) => api.updateSubtitleMetadata('9', { name: 'Intro' }),
    command: 'update_subtitle_metadata',
    sent: { subtitleId: '9', updates: { name: 'Intro' } },
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  forceCloseApp: {
    call: (api) => api.forceCloseApp(),
    command: 'force_close_app',
    sent: {},
    answer: null,
    resolves: undefined,
    failure: 'rethrow',
    browser: 'failure-rule',
  },
  exportVideoWithSubtitles: {
    call: (api) => api.exportVideoWithSubtitles('/s/clip.mp4', '/s/subtitles.json', '/o/out.mp4'),
    command: 'export_video_with_subtitles',
    sent: { videoPath: '/s/clip.mp4', subtitlePath: '/s/subtitles.json', outputPath: '/o/out.mp4', subtitleStyle: null },
    answer: { success: true, error: null },
    failure: 'rethrow',
    browser: 'failure-rule',
  },
}

type ConsoleLevel = 'log' | 'info' | 'warn' | 'error' | 'debug'
const levels: ConsoleLevel[] = ['log', 'info', 'warn', 'error', 'debug']
let lines: { level: ConsoleLevel; text: string }[] = []

function show(value: unknown): string {
  if (typeof value === 'string') return value
  try {
    return JSON.stringify(value) ?? String(value)
  } catch {
    return String(value)
  }
}

const logged = (level: ConsoleLevel) => lines.filter((l) => l.level === level)

let host: FakeHost | undefined

beforeAll(async () => {
  await initTranslations('en')
})

beforeEach(() => {
  forgetDistributionMode()
  localStorage.clear()
  sessionStorage.clear()
  lines = []
  for (const level of levels)
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => {
      lines.push({ level, text: args.map(show).join(' ') })
    })
})

afterEach(() => {
  host?.uninstall()
  host = undefined
  vi.restoreAllMocks()
})

// The outcome of a promise, so a rejection can be compared like a value.
async function settle(promise: Promise<unknown>): Promise<{ value: unknown } | { rejected: unknown }> {
  try {
    return { value: await promise }
  } catch (rejected) {
    return { rejected }
  }
}

function expectFailureRule(outcome: Awaited<ReturnType<typeof settle>>, failure: Failure, error: string) {
  if (failure === 'quiet') {
    expect(outcome).toEqual({ rejected: error })
    expect(logged('error')).toEqual([])
    return
  }
  if (failure === 'rethrow') expect(outcome).toEqual({ rejected: error })
  else if ('value' in failure) expect(outcome).toEqual({ value: failure.value })
  else expect(outcome).toEqual({ value: failure.record(error) })
  expect(logged('error').some((l) => l.text.includes(error))).toBe(true)
}

describe('every command wrapper', () => {
  describe.each(Object.entries(cases))('%s', (_name, c) => {
    it('sends its command with its keys and answers the host’s value', async () => {
      host = installFakeHost({ get_distribution_mode: () => 'direct' })
      host.answer(c.command, c.answer)
      const outcome = await settle(c.call(backendApi))
      expect(outcome).toEqual({ value: 'resolves' in c ? c.resolves : c.answer })
      expect(host.callsOf(c.command)).toEqual([{ cmd: c.command, args: c.sent }])
      expect(logged('error')).toEqual([])
    })

    it('applies its failure rule when the host fails', async () => {
      host = installFakeHost({ get_distribution_mode: () => 'direct' })
      host.fail(c.command, 'boom')
      expectFailureRule(await settle(c.call(backendApi)), c.failure, 'boom')
    })

    it('answers in a plain browser', async () => {
      const outcome = await settle(c.call(backendApi))
      if (c.browser === 'failure-rule') {
        // The call fails at once because there is no host; the failure rule decides.
        expectFailureRule(outcome, c.failure, missingBridgeText)
      } else if ('rejects' in c.browser) {
        expect(outcome).toEqual({ rejected: c.browser.rejects })
      } else {
        expect(outcome).toEqual({ value: c.browser.value })
        expect(logged('error')).toEqual([])
        expect(logged('warn').length > 0).toBe(c.browser.warns === true)
      }
    })
  })
})

describe('browser-mode storage', () => {
  it.each([
    [null, { transcripts_base_path: null }],
    ['{"ui_language":"de"}', { ui_language: 'de' }],
    ['null', { transcripts_base_path: null }],
  ])('reads the saved settings %s', async (text, expected) => {
    if (text !== null) localStorage.setItem(browserSettingsKey, text)
    expect(await backendApi.getAppSettings()).toEqual(expected)
  })

  it.each(['{ui_language:', '"de"', '["de"]'])('refuses unreadable saved settings %s, which a chosen language replaces', async (text) => {
    localStorage.setItem(browserSettingsKey, text)
    await expect(backendApi.getAppSettings()).rejects.toThrow()
    await backendApi.saveUiLanguage('fr')
    expect(JSON.parse(localStorage.getItem(browserSettingsKey)!)).toEqual({ ui_language: 'fr' })
  })

  it('keeps and removes the active user in session storage', async () => {
    await backendApi.setActiveUser('user-1')
    expect(sessionStorage.getItem(browserActiveUserKey)).toBe('user-1')
    for (const cleared of [null, '']) {
      await backendApi.setActiveUser('user-1')
      await backendApi.setActiveUser(cleared)
      expect(sessionStorage.getItem(browserActiveUserKey)).toBeNull()
    }
  })

  it('writes the interface language into the settings object, creating it when missing', async () => {
    await backendApi.saveUiLanguage('de')
    expect(JSON.parse(localStorage.getItem(browserSettingsKey)!)).toEqual({ ui_language: 'de' })
    localStorage.setItem(browserSettingsKey, JSON.stringify({ ui_language: 'de', transcripts_base_path: '/x' }))
    await backendApi.saveUiLanguage('it')
    expect(await backendApi.getAppSettings()).toEqual({ ui_language: 'it', transcripts_base_path: '/x' })
  })
})

describe('model download errors', () => {
  it.each([
    [
      'an offline failure record gets the download wording',
      { success: false, model_path: null, display_name: null, error: 'request failed: offline' },
      { success: false, model_path: null, display_name: null, error: 'Unable to download model. Please check your internet connection and try again.' },
    ],
    [
      'a record whose error speaks to the user keeps it',
      { success: false, model_path: null, display_name: null, error: 'Invalid model id' },
      { success: false, model_path: null, display_name: null, error: 'Invalid model id' },
    ],
    [
      'a failure record without an error stays as it is',
      { success: false, model_path: null, display_name: null, error: null },
      { success: false, model_path: null, display_name: null, error: null },
    ],
  ])('%s', async (_what, answer, expected) => {
    host = installFakeHost({ download_model: () => answer })
    expect(await backendApi.downloadModel('small')).toEqual(expected)
  })

  it('rewrites a failed command in the download wording', async () => {
    host = installFakeHost()
    host.fail('download_model', 'Failed to fetch')
    expect(await backendApi.downloadModel('small')).toEqual({
      success: false,
      error: 'Network error occurred. Please check your connection and try again.',
    })
  })
})

describe('store builds', () => {
  beforeEach(() => {
    host = installFakeHost({ get_distribution_mode: () => ' Store ', get_app_version: () => '1.5.7' })
  })

  it('answer the update check from the store without asking the release service', async () => {
    expect(await backendApi.checkForUpdates('https://acct.example/fn', 'beta')).toEqual({
      available: false,
      reason: 'store_managed_updates',
      current_version: '1.5.7',
      channel: 'beta',
      release: null,
    })
    host!.fail('get_app_version', 'no version')
    expect(await backendApi.checkForUpdates('https://acct.example/fn')).toMatchObject({ current_version: '0.0.0', channel: 'stable' })
    expect(host!.callsOf('check_for_updates')).toEqual([])
  })

  it.each([
    ['downloadUpdate', (api: BackendApi) => api.downloadUpdate(), 'download_update'],
    ['applyUpdateAndRestart', (api: BackendApi) => api.applyUpdateAndRestart(), 'apply_update_and_restart'],
  ] as const)('refuse %s without a call', async (_name, run, command) => {
    expect(await settle(run(backendApi))).toEqual({ rejected: storeUpdatesText })
    expect(host!.callsOf(command)).toEqual([])
  })

  it('know of no cached download', async () => {
    expect(await backendApi.checkCachedDownload('2.0.0')).toBeNull()
    expect(host!.callsOf('check_cached_download')).toEqual([])
  })
})

describe('console lines of the transcription wrapper', () => {
  const token = 'hf_SeCrEt1234567890'
  const withToken = { ...options, hf_token: token }

  it.each([
    ['the host answers, echoing the token', (h: FakeHost) => h.answer('transcribe_audio', { success: true, output: `used ${token}` })],
    ['the host fails with the token in its text', (h: FakeHost) => h.fail('transcribe_audio', `bad token ${token}`)],
  ])('never carry the diarization token when %s', async (_what, arrange) => {
    host = installFakeHost()
    arrange(host)
    await backendApi.transcribeAudio(withToken)
    expect(lines.length).toBeGreaterThan(0)
    expect(lines.filter((l) => l.text.includes(token))).toEqual([])
    expect(lines[0].text).toContain('[redacted]')
    // The host still gets the token itself.
    expect(host.callsOf('transcribe_audio')[0].args).toEqual({ options: withToken })
  })

  it('never carry it in a plain browser either', async () => {
    expect(await backendApi.transcribeAudio(withToken)).toEqual({ success: false, error: missingBridgeText })
    expect(lines.filter((l) => l.text.includes(token))).toEqual([])
  })
})
