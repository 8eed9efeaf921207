#pragma once
// export_video_with_subtitles: a copy of a video with a segment file's
// subtitles drawn into the picture by FFmpeg's subtitles filter.

#include <optional>
#include <string>
#include <string_view>

#include "host/backend/launcher.h"
#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

inline constexpr std::string_view default_subtitle_style =
    "Fontsize=24,PrimaryColour=&HFFFFFF,BackColour=&H80000000,BorderStyle=4,Outline=0,Shadow=0,MarginV=30";

struct OperationResult {
    bool success = false;
    std::optional<std::string> error;
};

// {"success","error"}.
Json to_json(const OperationResult& result);

struct BurnInRequest {
    std::string video_path;
    std::string subtitle_path;
    std::string output_path;
    std::optional<std::string> subtitle_style;
};

// The temporary SRT file's path as the filter reads it: backslashes as
// slashes, colons escaped.
std::string subtitle_filter_path(std::string_view path);

// Errors (instead of a result) for the segment file and the temporary SRT
// file; everything from looking for FFmpeg on is a result.
Result<OperationResult> export_video_with_subtitles(const LauncherContext& ctx, UserContext& user,
                                                    SessionGrants& grants, const BurnInRequest& request);

Result<Json> export_video_with_subtitles_command(CommandCall& call);

}  // namespace qv
