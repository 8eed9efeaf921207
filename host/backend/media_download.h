#pragma once
// Audio behind a link (a video-site page or a shared cloud file), fetched by
// the back-end program yt_dlp into a new downloaded-media item of the active
// workspace. Progress reaches the window as events while the child runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/backend/launcher.h"
#include "host/core/result.h"
#include "host/core/subprocess.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

struct MediaDownloadResult {
    bool success = true;
    std::optional<std::string> file_path;
    std::optional<std::string> video_title;
    std::optional<double> duration;
    std::optional<std::string> error;
    std::optional<std::string> transcription_id;
};

// {"success","file_path","video_title","duration","error","transcription_id"}.
Json to_json(const MediaDownloadResult& result);

// Only absolute http(s) links without white space or control characters;
// anything else (file:, an option such as "--exec") is refused.
Status check_media_link(std::string_view url);

// The percent of a "[download]" line, if it has one.
std::optional<float> parse_download_progress(std::string_view line);
// Percent times 0.75, truncated, at most 75.
uint32_t download_progress_from_percent(float percent);

// Preference of a downloaded file (lower wins) for the source label.
int audio_file_rank(std::string_view source, const std::filesystem::path& path);

struct MediaDownloadServices {
    LauncherContext launcher;
    UserContext& user;
    // Sends an event to the window; called from the reader threads too.
    std::function<void(std::string_view event, const Json& payload)> emit;
    std::chrono::milliseconds reader_grace = Child::default_grace;
    // Collected error output; the oldest lines go first.
    size_t output_cap = 256 * 1024;
};

// source is "youtube" or anything else (treated as "cloud").
Result<MediaDownloadResult> download_remote_audio(const MediaDownloadServices& services, std::string_view event,
                                                  std::string_view source, std::string_view url);

Result<Json> download_youtube_audio_command(CommandCall& call);
Result<Json> download_cloud_audio_command(CommandCall& call);

}  // namespace qv
