/*
 * Connects command names to the functions that answer them. The small adapters here take what they
 * need from the call, either a JSON argument or the shared application state, run the matching
 * back-end function and wrap its value as Json. TRY ends an adapter early with the error it met.
 * The transcription, download, model, note and dictation handlers come from their own files, and
 * one registration call puts them all into the table.
 */
#include "host/backend/commands.h"

#include "host/backend/dictation.h"
#include "host/backend/launcher.h"
#include "host/backend/media_download.h"
#include "host/backend/media_probe.h"
#include "host/backend/models.h"
#include "host/backend/job_slot.h"
#include "host/backend/notes.h"
#include "host/backend/transcription_runner.h"

namespace qv {

namespace {

// The stop reaches a running job only through the transcription state that the call carries.
Result<Json> cancel_transcription_body(CommandCall& call) {
    return Json(TRY(cancel_transcription(call.state.transcription)));
}

Result<Json> detect_gpu_body(CommandCall&) { return to_json(detect_gpu(LauncherContext::current())); }

Result<Json> get_media_duration_body(CommandCall& call) {
    // A missing or mistyped filePath ends the command here, before the launcher is consulted.
    auto file_path = TRY(call.args.required<std::string>("filePath"));
    return Json(TRY(get_media_duration(LauncherContext::current(), file_path)));
}

Result<Json> check_python_body(CommandCall&) { return Json(check_python(LauncherContext::current())); }

}  // namespace

void register_backend_commands(CommandTable& table) {
    table.add("transcribe_audio", transcribe_audio_command);
    table.add("cancel_transcription", cancel_transcription_body);
    table.add("detect_gpu", detect_gpu_body);
    table.add("get_media_duration", get_media_duration_body);
    table.add("check_python", check_python_body);
    table.add("download_youtube_audio", download_youtube_audio_command);
    table.add("download_cloud_audio", download_cloud_audio_command);
    register_model_commands(table);
    register_note_commands(table);
    register_dictation_commands(table);
}

}  // namespace qv
