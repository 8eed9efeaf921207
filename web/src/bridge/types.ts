// Records the host's commands answer and take, typed once for every screen.
// Keys are as they travel: snake_case for most records, camelCase where the host writes so.
// Nullable fields of result records are optional too, because the command wrappers answer
// short failure records ({ success: false, error }) in their place.

export type DistributionMode = 'direct' | 'store'

export interface OperationResult {
  success: boolean
  error?: string | null
}

// ----- shell -----

export type SavedWindowState = 'normal' | 'maximized' | 'fullscreen'

export interface AppSettings {
  base_storage_path: string | null
  selected_microphone_id: number | null
  update_auto_check_enabled: boolean
  update_skip_version: string | null
  update_remind_after: string | null
  window_policy_initialized: boolean
  window_last_state: SavedWindowState | null
  window_last_size: { width: number; height: number } | null
  window_last_position: { x: number; y: number } | null
  ui_language: string | null
}

/** What `getAppSettings` answers: the host's full record, or the browser-mode object. */
export type AppSettingsAnswer = Partial<AppSettings> & { transcripts_base_path?: string | null }

export interface UpdatePreferences {
  auto_check_enabled: boolean
  skip_version: string | null
  remind_after: string | null
}

export type SupportLevel = 'INFO' | 'WARNING' | 'ERROR'

/** The `payload` of `log_support_event`; absent keys are left out. */
export interface SupportLogCommandPayload {
  level: SupportLevel
  event: string
  message: string
  code?: string
  context?: Record<string, unknown>
}

// ----- storage and library -----

export interface Workspace {
  id: string
  name: string
  color: string
  createdAt: string
  isDefault?: boolean
}

export interface TranslationEntry {
  languageCode: string
  languageName: string
  filePath: string
}

export interface TranscriptionInfo {
  id: string
  name: string
  created: string
  transcriptPath: string
  audioPath: string | null
  duration: string
  model: string
  mode: string
  edited: boolean
  tags: string[]
  translations: TranslationEntry[]
}

/** The keys `update_transcript_metadata` copies into the item's metadata. */
export interface TranscriptMetadataUpdates {
  edited?: boolean
  tags?: string[]
  name?: string
}

export interface StorageChangeResult {
  success: boolean
  new_path: string | null
  files_moved: number | null
  error: string | null
}

export interface WorkspaceDataDeleteResult {
  success: boolean
  transcriptions_deleted: number
  voice_notes_deleted: number
  subtitles_deleted: number
  error: string | null
}

// ----- back-end processes and transcription -----

export interface GpuInfo {
  gpu_available: boolean
  gpu_name: string | null
  cuda_version: string | null
}

export interface TranscriptionOptions {
  audio_path: string
  language?: string | null
  model?: string | null
  num_speakers?: number | null
  enable_diarization: boolean
  diarization_mode?: string | null
  force_cpu?: boolean
  /** The user's diarization token: passed to the host, never logged. */
  hf_token?: string | null
}

export interface TranscriptionResult {
  success: boolean
  output?: string | null
  error?: string | null
  output_file?: string | null
  transcription_id?: string | null
}

export interface MediaDownloadResult {
  success: boolean
  file_path?: string | null
  video_title?: string | null
  duration?: number | null
  error?: string | null
  transcription_id?: string | null
}

export type ModelId = 'base' | 'small' | 'fast2' | 'summary-qwen'

export interface ModelStatus {
  downloaded: boolean
  model_path?: string | null
  display_name: string
  size_mb: number
  error?: string | null
  /** The files come from a folder or mirror on this machine; absent when the check failed. */
  source_is_local?: boolean
}

export interface ModelDownloadResult {
  success: boolean
  model_path?: string | null
  display_name?: string | null
  error?: string | null
}

export interface ModelDeleteResult {
  success: boolean
  message?: string | null
  error?: string | null
}

export interface AudioDevice {
  id: number
  name: string
  isDefault: boolean
}

export interface DictationResult {
  success: boolean
  text?: string | null
  error?: string | null
  audio_path?: string | null
}

export interface Note {
  id: string
  content: string
  created: string
  audioPath: string | null
  model: string
}

// ----- subtitles, translation and summaries -----

export interface SubtitleSegmentData {
  id: string
  start_time: number
  end_time: number
  text: string
}

export interface SubtitleGenerationOptions {
  video_path: string
  language?: string | null
  model?: string | null
  max_words_per_segment?: number | null
  max_segment_duration?: number | null
  force_cpu?: boolean
}

export interface SubtitleGenerationResult {
  success: boolean
  subtitle_id?: string | null
  subtitle_path?: string | null
  video_path?: string | null
  duration?: number | null
  segments?: SubtitleSegmentData[] | null
  error?: string | null
}

export interface SubtitleProject {
  id: string
  name: string
  created: string
  video_path: string
  subtitle_path: string
  duration: string
  model: string
  language: string
  translations: TranslationEntry[] | null
}

export interface SubtitleMetadataUpdates {
  name?: string
}

export interface LanguagePair {
  from_code: string
  from_name: string
  to_code: string
  to_name: string
}

export interface TranslationPackage extends LanguagePair {
  installed: boolean
}

export interface TranslationResult {
  success: boolean
  translated_file_path?: string | null
  target_language_name?: string | null
  target_language_code?: string | null
  error?: string | null
}

export interface SummaryResult {
  success: boolean
  summary_path?: string | null
  summary_content?: string | null
  error?: string | null
}

// ----- updater -----

export interface UpdateReleaseInfo {
  version: string
  channel: string
  mandatory: boolean
  min_supported_version: string | null
  release_notes: string
  installer_url: string
  installer_sha256: string
  installer_size?: number | null
  installer_file_name: string | null
  artifacts: unknown[]
  signed_payload: string
  signature: string
  public_key_id: string
  delivery_mode: string
  estimated_download_bytes?: number | null
  delivery_reason: string | null
}

export interface UpdateCheckResult {
  available: boolean
  reason: string | null
  current_version: string
  channel: string
  release: UpdateReleaseInfo | null
}

export interface UpdateDownloadResult {
  success: boolean
  version: string
  staging_dir: string
  artifact_count: number
}

export interface CachedDownloadInfo {
  version: string
  installer_path: string
  installer_sha256: string
  installer_size: number
  downloaded_at: string
}

// ----- events -----

export interface ProgressPayload {
  progress: number
  message: string
}

export interface ModelDownloadProgress {
  progress: number
  message: string
  status: string
  [key: string]: unknown
}

export interface DictationStatusPayload {
  status: string
  message: string
  text?: string
}

export interface UpdateDownloadProgress {
  progress: number
  message: string
  downloaded_bytes: number
  total_bytes: number | null
  artifact: string
}

/** Every host event the page listens to, with its payload. */
export interface HostEvents {
  'transcription-progress': ProgressPayload
  'transcription-duration': { duration: number | null }
  'subtitle-generation-progress': ProgressPayload
  'subtitle-generation-duration': { duration: number | null; durationFormatted: string }
  'youtube-download-progress': ProgressPayload
  'cloud-download-progress': ProgressPayload
  'model-download-progress': ModelDownloadProgress
  'dictation-status': DictationStatusPayload
  'dictation-text': { lineNumber: number; text: string }
  'dictation-line-break': Record<string, never>
  'summary-progress': ProgressPayload
  'update-download-progress': UpdateDownloadProgress
  'update-download-complete': { artifactCount: number; installerPath: string; version: string }
  'confirm-close-during-download': null
  'deep-link://new-url': string[]
}

export type HostEventName = keyof HostEvents
