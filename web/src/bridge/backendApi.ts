// One wrapper per host command. Screens call these, never `invoke`. Each wrapper sends its
// positional arguments under the command's camelCase keys and applies its failure rule:
//   quiet    the rejection reaches the caller, nothing is logged (the support log's own sender);
//   rethrow  the error is logged, then the caller gets the rejection;
//   value    the error is logged and a fixed value answers;
//   record   the error is logged and a failure record carrying the error text answers.
// In a plain browser a wrapper with a browser-mode answer gives it without a call; the
// others call anyway, fail at once, and their rule applies.
import { resolveDistributionMode } from './distribution'
import { errorText, invoke, isDesktopShell } from './ipc'
import type {
  AppSettingsAnswer,
  AudioDevice,
  CachedDownloadInfo,
  DictationResult,
  DistributionMode,
  GpuInfo,
  LanguagePair,
  MediaDownloadResult,
  ModelDeleteResult,
  ModelDownloadResult,
  ModelStatus,
  Note,
  OperationResult,
  StorageChangeResult,
  SubtitleGenerationOptions,
  SubtitleGenerationResult,
  SubtitleMetadataUpdates,
  SubtitleProject,
  SubtitleSegmentData,
  SummaryResult,
  SupportLogCommandPayload,
  TranscriptionInfo,
  TranscriptionOptions,
  TranscriptionResult,
  TranscriptMetadataUpdates,
  TranslationPackage,
  TranslationResult,
  UpdateCheckResult,
  UpdateDownloadResult,
  UpdatePreferences,
  Workspace,
  WorkspaceDataDeleteResult,
} from './types'

export const browserActiveUserKey = 'brevin_active_user'
export const browserSettingsKey = 'brevin_app_settings'
/** A stand-in storage folder shown in a plain browser; nothing is stored there. */
export const browserTranscriptsPath = '~/.local/share/Brevin/transcripts'
export const browserUpdateReason = 'browser_mode_no_desktop_updates'

export const storageChangeBrowserText = 'Storage location change not available in browser mode'
export const browserModeText = 'Not available in browser mode'
export const updateDownloadBrowserText = 'Update download is only available in desktop mode'
export const updateInstallBrowserText = 'Update install is only available in desktop mode'
export const storeUpdatesText = 'Updates are managed by Microsoft Store for this build.'

type OnFailure<T> =
  | { rule: 'quiet' }
  | { rule: 'rethrow' }
  | { rule: 'value'; value: () => T }
  | { rule: 'record'; record: (error: string) => T }

const quiet = { rule: 'quiet' } as const
const rethrow = { rule: 'rethrow' } as const
const value = <T>(make: () => T): OnFailure<T> => ({ rule: 'value', value: make })
const record = <T>(make: (error: string) => T): OnFailure<T> => ({ rule: 'record', record: make })
const failed = (error: string) => ({ success: false as const, error })

interface Diagnostics {
  /** Long operations log their start and their result. */
  long?: boolean
  /** What the start line shows instead of the arguments. */
  shown?: unknown
  /** A text no console line may carry (the diarization token). */
  secret?: string | null
}

const tag = '[backend]'

// Serialises for the console with the secret cut out, wherever it appears.
function forConsole(value: unknown, secret?: string | null): unknown {
  if (!secret) return value
  let text: string
  try {
    text = typeof value === 'string' ? value : JSON.stringify(value) ?? String(value)
  } catch {
    text = String(value)
  }
  return text.split(secret).join('[redacted]')
}

async function call<T>(
  command: string,
  args: Record<string, unknown>,
  onFailure: OnFailure<T>,
  diagnostics: Diagnostics = {},
): Promise<T> {
  const { long = false, secret } = diagnostics
  if (long) console.log(`${tag} ${command} started`, forConsole(diagnostics.shown ?? args, secret))
  let answer: T
  try {
    answer = await invoke<T>(command, args)
  } catch (error) {
    if (onFailure.rule === 'quiet') throw error
    const text = errorText(error)
    console.error(`${tag} ${command} failed:`, forConsole(text, secret))
    if (onFailure.rule === 'rethrow') throw error
    return onFailure.rule === 'value' ? onFailure.value() : onFailure.record(text)
  }
  if (long) console.log(`${tag} ${command} finished`, forConsole(answer, secret))
  return answer
}

// ----- browser-mode storage -----

function browserStorage(kind: 'local' | 'session'): Storage | undefined {
  try {
    return kind === 'local' ? window.localStorage : window.sessionStorage
  } catch {
    return undefined
  }
}

// The settings object kept in local storage: null when none is kept; text that is no JSON
// object throws, so the language settling ends in English instead of overwriting it.
function readBrowserSettings(): Record<string, unknown> | null {
  const text = browserStorage('local')?.getItem(browserSettingsKey)
  if (text === null || text === undefined) return null
  const parsed: unknown = JSON.parse(text)
  if (parsed === null) return null
  if (typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error(`Unreadable ${browserSettingsKey}`)
  return parsed as Record<string, unknown>
}

// ----- friendly model-download errors -----

let friendlyError: Promise<(error: unknown, context: string) => string> | undefined
function loadFriendlyError() {
  friendlyError ??= import('../kit/userFriendlyError').then((m) => m.getUserFriendlyError)
  return friendlyError
}

async function guardStoreBuild(): Promise<void> {
  if ((await resolveDistributionMode()) === 'store') throw storeUpdatesText
}

export const backendApi = {
  // ----- shell -----

  getDistributionMode(): Promise<DistributionMode> {
    return resolveDistributionMode()
  },

  getAppVersion(): Promise<string> {
    return call('get_app_version', {}, rethrow)
  },

  getSystemLocale(): Promise<string> {
    if (!isDesktopShell())
      return Promise.resolve((typeof navigator !== 'undefined' && navigator.language) || 'en-US')
    return call('get_system_locale', {}, rethrow)
  },

  getAppSettings(): Promise<AppSettingsAnswer> {
    if (!isDesktopShell()) {
      try {
        return Promise.resolve(readBrowserSettings() ?? { transcripts_base_path: null })
      } catch (error) {
        return Promise.reject(error)
      }
    }
    return call('get_app_settings', {}, rethrow)
  },

  async saveUiLanguage(language: string): Promise<void> {
    if (!isDesktopShell()) {
      let settings: Record<string, unknown> = {}
      try {
        settings = readBrowserSettings() ?? {}
      } catch {
        // A language the user chose replaces what could not be read.
      }
      browserStorage('local')?.setItem(browserSettingsKey, JSON.stringify({ ...settings, ui_language: language }))
      return
    }
    await call('save_ui_language', { language }, rethrow)
  },

  getUpdatePreferences(): Promise<UpdatePreferences> {
    if (!isDesktopShell())
      return Promise.resolve({ auto_check_enabled: true, skip_version: null, remind_after: null })
    return call('get_update_preferences', {}, rethrow)
  },

  async setUpdatePreferences(
    autoCheckEnabled?: boolean | null,
    skipVersion?: string | null,
    remindAfter?: string | null,
  ): Promise<void> {
    if (!isDesktopShell()) return
    await call(
      'set_update_preferences',
      { autoCheckEnabled: autoCheckEnabled ?? null, skipVersion: skipVersion ?? null, remindAfter: remindAfter ?? null },
      rethrow,
    )
  },

  getSelectedMicrophone(): Promise<number | null> {
    if (!isDesktopShell()) return Promise.resolve(null)
    return call('get_selected_microphone', {}, value(() => null))
  },

  async setSelectedMicrophone(deviceId: number | null): Promise<void> {
    if (!isDesktopShell()) return
    await call('set_selected_microphone', { deviceId }, rethrow)
  },

  logSupportEvent(payload: SupportLogCommandPayload): Promise<null> {
    return call('log_support_event', { payload }, quiet)
  },

  async storeAuthToken(token: string): Promise<void> {
    await call('store_auth_token', { token }, rethrow)
  },

  async clearAuthToken(): Promise<void> {
    await call('clear_auth_token', {}, rethrow)
  },

  async setActiveUser(userId: string | null): Promise<void> {
    if (!isDesktopShell()) {
      const storage = browserStorage('session')
      if (userId) storage?.setItem(browserActiveUserKey, userId)
      else storage?.removeItem(browserActiveUserKey)
      return
    }
    await call('set_active_user', { userId }, rethrow)
  },

  async showInFolder(path: string): Promise<void> {
    await call('show_in_folder', { path }, rethrow)
  },

  async forceCloseApp(): Promise<void> {
    await call('force_close_app', {}, rethrow)
  },

  // ----- storage and library -----

  getTranscriptsPath(): Promise<string> {
    if (!isDesktopShell()) return Promise.resolve(browserTranscriptsPath)
    return call('get_transcripts_path', {}, rethrow)
  },

  changeStorageLocation(newPath: string): Promise<StorageChangeResult> {
    const failure = (error: string): StorageChangeResult => ({ success: false, new_path: null, files_moved: null, error })
    if (!isDesktopShell()) return Promise.resolve(failure(storageChangeBrowserText))
    return call('change_storage_location', { newPath }, record(failure), { long: true })
  },

  listWorkspaces(): Promise<Workspace[]> {
    return call('list_workspaces', {}, rethrow)
  },

  createWorkspace(name: string, color: string): Promise<Workspace | null> {
    return call('create_workspace', { name, color }, value(() => null))
  },

  async deleteWorkspace(workspaceId: string): Promise<boolean> {
    return (await call<unknown>('delete_workspace', { workspaceId }, value(() => false))) !== false
  },

  renameWorkspace(workspaceId: string, newName: string): Promise<Workspace | null> {
    return call('rename_workspace', { workspaceId, newName }, value(() => null))
  },

  getActiveWorkspace(): Promise<string | null> {
    return call('get_active_workspace', {}, value(() => null))
  },

  async setActiveWorkspace(workspaceId: string): Promise<boolean> {
    return (await call<unknown>('set_active_workspace', { workspaceId }, value(() => false))) !== false
  },

  /** allWorkspaces: part of a wipe of every workspace, which also takes the older layout's items. */
  deleteAllWorkspaceData(workspaceId: string, allWorkspaces = false): Promise<WorkspaceDataDeleteResult> {
    const failure = (error: string): WorkspaceDataDeleteResult => ({
      success: false,
      transcriptions_deleted: 0,
      voice_notes_deleted: 0,
      subtitles_deleted: 0,
      error,
    })
    if (!isDesktopShell()) return Promise.resolve(failure(browserModeText))
    const args = allWorkspaces ? { workspaceId, allWorkspaces } : { workspaceId }
    return call('delete_all_workspace_data', args, record(failure), { long: true })
  },

  /** All workspaces when no id is given; with newest, only the first that many of the listing. */
  listTranscriptions(workspaceId?: string | null, newest?: number): Promise<TranscriptionInfo[]> {
    return call('list_transcriptions', { workspaceId: workspaceId ?? null, ...(newest === undefined ? {} : { newest }) }, rethrow)
  },

  async deleteTranscription(transcriptionId: string): Promise<void> {
    await call('delete_transcription', { transcriptionId }, rethrow)
  },

  async updateTranscriptMetadata(transcriptId: string, updates: TranscriptMetadataUpdates): Promise<void> {
    await call('update_transcript_metadata', { transcriptId, updates }, rethrow)
  },

  readTranscriptFile(filePath: string): Promise<string> {
    return call('read_transcript_file', { filePath }, rethrow)
  },

  async writeTranscriptFile(filePath: string, content: string): Promise<void> {
    await call('write_transcript_file', { filePath, content }, rethrow)
  },

  /** The bytes travel as a JSON list of numbers 0 to 255. */
  async saveBinaryFile(filePath: string, content: Uint8Array | ArrayBuffer | readonly number[]): Promise<void> {
    const bytes = content instanceof ArrayBuffer ? new Uint8Array(content) : content
    await call('save_binary_file', { filePath, content: Array.from(bytes) }, rethrow)
  },

  // ----- back-end processes and transcription -----

  transcribeAudio(options: TranscriptionOptions): Promise<TranscriptionResult> {
    const secret = options.hf_token || null
    const shown = options.hf_token ? { ...options, hf_token: '[redacted]' } : options
    return call('transcribe_audio', { options }, record(failed), { long: true, shown, secret })
  },

  async cancelTranscription(): Promise<boolean> {
    return call('cancel_transcription', {}, rethrow)
  },

  detectGpu(): Promise<GpuInfo> {
    return call('detect_gpu', {}, value(() => ({ gpu_available: false, gpu_name: null, cuda_version: null })))
  },

  getMediaDuration(filePath: string): Promise<number | null> {
    if (!isDesktopShell()) {
      console.warn(`${tag} get_media_duration is not available in a plain browser`)
      return Promise.resolve(null)
    }
    return call('get_media_duration', { filePath }, value(() => null))
  },

  checkModelStatus(modelId: string): Promise<ModelStatus> {
    return call(
      'check_model_status',
      { modelId },
      record((error): ModelStatus => ({ downloaded: false, display_name: modelId, size_mb: 0, error })),
    )
  },

  /** Errors come back in the words the download dialog shows. */
  async downloadModel(modelId: string): Promise<ModelDownloadResult> {
    const friendly = async (error: unknown) => (await loadFriendlyError())(errorText(error), 'download')
    let result: ModelDownloadResult
    try {
      result = await call<ModelDownloadResult>('download_model', { modelId }, rethrow, { long: true })
    } catch (error) {
      return { success: false, error: await friendly(error) }
    }
    return result.success === false && result.error ? { ...result, error: await friendly(result.error) } : result
  },

  deleteModelFromDisk(modelId: string): Promise<ModelDeleteResult> {
    return call('delete_model_from_disk', { modelId }, record(failed), { long: true })
  },

  downloadYoutubeAudio(youtubeUrl: string): Promise<MediaDownloadResult> {
    return call('download_youtube_audio', { youtubeUrl }, record(failed), { long: true })
  },

  downloadCloudAudio(url: string): Promise<MediaDownloadResult> {
    return call('download_cloud_audio', { url }, record(failed), { long: true })
  },

  listAudioDevices(): Promise<AudioDevice[]> {
    if (!isDesktopShell()) return Promise.resolve([])
    return call('list_audio_devices', {}, value(() => []))
  },

  startDictation(model = 'base'): Promise<DictationResult> {
    return call('start_dictation', { model }, record(failed), { long: true })
  },

  async cancelDictation(): Promise<boolean> {
    return (await call<unknown>('cancel_dictation', {}, value(() => false))) === true
  },

  saveNote(content: string, audioPath: string | null, model: string): Promise<Note | null> {
    return call('save_note', { content, audioPath, model }, value(() => null))
  },

  listNotes(workspaceId: string | null): Promise<Note[]> {
    return call('list_notes', { workspaceId }, value(() => []))
  },

  async deleteNote(noteId: string): Promise<boolean> {
    return (await call<unknown>('delete_note', { noteId }, value(() => false))) !== false
  },

  // ----- subtitles, translation and summaries -----

  generateSubtitles(options: SubtitleGenerationOptions): Promise<SubtitleGenerationResult> {
    return call('generate_subtitles', { options }, record(failed), { long: true })
  },

  listSubtitleProjects(workspaceId: string | null): Promise<SubtitleProject[]> {
    return call('list_subtitle_projects', { workspaceId }, value(() => []))
  },

  async deleteSubtitleProject(subtitleId: string): Promise<boolean> {
    return (await call<unknown>('delete_subtitle_project', { subtitleId }, value(() => false))) === true
  },

  async updateSubtitleMetadata(subtitleId: string, updates: SubtitleMetadataUpdates): Promise<void> {
    await call('update_subtitle_metadata', { subtitleId, updates }, rethrow)
  },

  deleteIncompleteSubtitleProjects(): Promise<number> {
    return call('delete_incomplete_subtitle_projects', {}, rethrow)
  },

  loadSubtitles(subtitlePath: string): Promise<SubtitleSegmentData[]> {
    return call('load_subtitles', { subtitlePath }, value(() => []))
  },

  async saveSubtitles(subtitlePath: string, segments: SubtitleSegmentData[]): Promise<boolean> {
    return (await call<unknown>('save_subtitles', { subtitlePath, segments }, value(() => false))) === true
  },

  exportVideoWithSubtitles(
    videoPath: string,
    subtitlePath: string,
    outputPath: string,
    subtitleStyle?: string | null,
  ): Promise<OperationResult> {
    return call(
      'export_video_with_subtitles',
      { videoPath, subtitlePath, outputPath, subtitleStyle: subtitleStyle ?? null },
      rethrow,
      { long: true },
    )
  },

  getTranslationLanguages(): Promise<LanguagePair[]> {
    return call('get_translation_languages', {}, value(() => []))
  },

  getAvailableTranslationPackages(): Promise<TranslationPackage[]> {
    return call('get_available_translation_packages', {}, value(() => []))
  },

  installTranslationPackage(fromCode: string, toCode: string): Promise<OperationResult> {
    return call('install_translation_package', { fromCode, toCode }, record(failed), { long: true })
  },

  translateTranscript(
    transcriptPath: string,
    transcriptionId: string,
    fromCode: string,
    toCode: string,
    toName: string,
  ): Promise<TranslationResult> {
    return call(
      'translate_transcript',
      { transcriptPath, transcriptionId, fromCode, toCode, toName },
      record(failed),
      { long: true },
    )
  },

  translateSubtitles(
    subtitlePath: string,
    subtitleId: string,
    fromCode: string,
    toCode: string,
    toName: string,
  ): Promise<TranslationResult> {
    return call(
      'translate_subtitles',
      { subtitlePath, subtitleId, fromCode, toCode, toName },
      record(failed),
      { long: true },
    )
  },

  generateSummary(transcriptPath: string, transcriptionId: string, forceCpu = false): Promise<SummaryResult> {
    return call('generate_summary', { transcriptPath, transcriptionId, forceCpu }, record(failed), { long: true })
  },

  getSummary(transcriptPath: string): Promise<SummaryResult> {
    return call('get_summary', { transcriptPath }, record(failed))
  },

  // ----- updater -----

  async checkForUpdates(
    apiUrl: string,
    channel = 'stable',
    appInstanceId: string | null = null,
    ignoreUserDeferrals = false,
  ): Promise<UpdateCheckResult> {
    const asked = channel || 'stable'
    if (!isDesktopShell())
      return { available: false, reason: browserUpdateReason, current_version: '0.0.0', channel: asked, release: null }
    if ((await resolveDistributionMode()) === 'store') {
      let version = '0.0.0'
      try {
        version = await call<string>('get_app_version', {}, rethrow)
      } catch {
        // The store result still answers, with the placeholder version.
      }
      return { available: false, reason: 'store_managed_updates', current_version: version, channel: asked, release: null }
    }
    return call('check_for_updates', { apiUrl, channel, appInstanceId, ignoreUserDeferrals }, rethrow)
  },

  async downloadUpdate(): Promise<UpdateDownloadResult> {
    if (!isDesktopShell()) throw updateDownloadBrowserText
    await guardStoreBuild()
    return call('download_update', {}, rethrow, { long: true })
  },

  async applyUpdateAndRestart(): Promise<void> {
    if (!isDesktopShell()) throw updateInstallBrowserText
    await guardStoreBuild()
    await call('apply_update_and_restart', {}, rethrow, { long: true })
  },

  async checkCachedDownload(targetVersion: string | null = null): Promise<CachedDownloadInfo | null> {
    if (!isDesktopShell()) return null
    if ((await resolveDistributionMode()) === 'store') return null
    return call('check_cached_download', { targetVersion }, rethrow)
  },
}

export type BackendApi = typeof backendApi
