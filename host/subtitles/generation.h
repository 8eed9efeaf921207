#pragma once
// generate_subtitles: a new subtitle project in the active workspace from a
// video, filled by one run of the back-end program `main` in subtitle mode.
// It shares the one transcription slot with transcription, so a cancel
// stops either.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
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
#include "host/subtitles/segments.h"

namespace qv {

struct SubtitleGenerationOptions {
    std::string video_path;
    std::optional<std::string> language;  // none or "auto": detect
    std::optional<std::string> model;
    std::optional<uint32_t> max_words_per_segment;
    std::optional<float> max_segment_duration;
    bool force_cpu = false;
};

// Unknown keys ignored; null counts as absent except for force_cpu.
Result<SubtitleGenerationOptions> read_subtitle_generation_options(const Json& value, const JsonDocument* doc);

struct SubtitleGenerationResult {
    bool success = false;
    std::optional<std::string> subtitle_id;
    std::optional<std::string> subtitle_path;
    std::optional<std::string> video_path;
    std::optional<std::vector<SubtitleSegmentData>> segments;
    std::optional<std::string> error;
};

// {"success","subtitle_id","subtitle_path","video_path","duration","segments","error"};
// duration is always null.
Json to_json(const SubtitleGenerationResult& result);

// main's own arguments after the launcher's: video, output, the subtitle
// mode flags and the options that were given.
std::vector<std::string> subtitle_main_arguments(const SubtitleGenerationOptions& options, const std::string& video,
                                                 const std::string& output);

// The shortest decimal form of a 32-bit float, never with an exponent.
std::string float_argument(float value);

// The video copy's name: the last component, or "video" when it is no
// usable file name or would take the place of the project's own files.
std::string video_copy_name(std::string_view video_path);

// Project folders of generations still running: the cleanup of incomplete
// projects leaves them alone. Hold the lock while creating or scanning.
std::unique_lock<std::mutex> lock_running_projects();
bool is_running_project(const std::filesystem::path& folder);  // lock held

struct SubtitleGenerationServices {
    LauncherContext launcher;
    TranscriptionState& transcription;
    UserContext& user;
    // Sends an event to the window; called from the reader threads.
    std::function<void(std::string_view event, const Json& payload)> emit;
    std::chrono::milliseconds reader_grace = Child::default_grace;
    size_t output_cap = OutputTail::default_max_bytes;
    // Runs once the project is filed, just before the child would start.
    std::function<void()> before_spawn;
};

// Errors (instead of a result): a poisoned running flag and no signed-in
// user; every other failure is a result with success false.
Result<SubtitleGenerationResult> generate_subtitles(const SubtitleGenerationServices& services,
                                                    const SubtitleGenerationOptions& options);

Result<Json> generate_subtitles_command(CommandCall& call);

}  // namespace qv
