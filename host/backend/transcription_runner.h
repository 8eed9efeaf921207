#pragma once
// transcribe_audio: one run of the back-end program `main` on a media file,
// filed as a new transcription item in the active workspace of the signed-in
// user. The program's progress and duration lines reach the window as
// events while it runs; the answer comes when it has ended.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/backend/launcher.h"
#include "host/core/json_reader.h"
#include "host/core/result.h"
#include "host/core/subprocess.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

struct TranscriptionOptions {
    std::string audio_path;
    std::optional<std::string> language;  // none or "auto": detect
    std::optional<std::string> model;
    std::optional<int32_t> num_speakers;  // used with diarization, above 0 only
    bool enable_diarization = false;
    std::optional<std::string> diarization_mode;
    bool force_cpu = false;
    std::optional<std::string> hf_token;  // reaches main through its environment only
};

// An object (unknown keys ignored, a missing required key refused, a known
// key given twice refused when doc holds value) or an array of exactly the
// eight values in field order.
Result<TranscriptionOptions> read_transcription_options(const Json& value, const JsonDocument* doc);

struct TranscriptionResult {
    bool success = false;
    std::optional<std::string> output;
    std::optional<std::string> error;
    std::optional<std::string> output_file;
    std::optional<std::string> transcription_id;
};

// {"success","output","error","output_file","transcription_id"}, absent as null.
Json to_json(const TranscriptionResult& result);

// main's own arguments, after the launcher's leading ones: the audio path
// (made absolute: the child runs in the back-end root), the transcript path
// and the options. The token is never among them.
std::vector<std::string> main_arguments(const LauncherContext& ctx, const TranscriptionOptions& options,
                                        const std::filesystem::path& transcript);

// The audio copy's name inside the item folder: the source's last component,
// or "audio" when there is none or it would take the place of the item's own
// files.
std::string audio_copy_name(std::string_view audio_path);

// What one job works with besides its options.
struct TranscriptionServices {
    LauncherContext launcher;
    TranscriptionState& transcription;
    UserContext& user;
    SupportLoggerState& support;
    // Sends an event to the window; called from the reader threads.
    std::function<void(std::string_view event, const Json& payload)> emit;
    // How long readers may go on after the child ended before whatever
    // still holds its pipes is killed with the group.
    std::chrono::milliseconds reader_grace = Child::default_grace;
    // Collected output per stream; the oldest lines go first.
    size_t output_cap = OutputTail::default_max_bytes;
    // Runs once the item is filed, just before the child would start (tests
    // cancel there).
    std::function<void()> before_spawn;
};

// The whole job. Errors (instead of a result): a poisoned running flag and
// no signed-in user; every other failure is a result with success false.
Result<TranscriptionResult> transcribe_audio(const TranscriptionServices& services,
                                             const TranscriptionOptions& options);

// The command body: reads `options`, runs the job for the running process.
Result<Json> transcribe_audio_command(CommandCall& call);

}  // namespace qv
