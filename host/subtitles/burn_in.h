#pragma once
// export_video_with_subtitles: a copy of a video with a segment file's
// subtitles drawn into the picture by FFmpeg's subtitles filter.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/backend/launcher.h"
#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"
#include "host/subtitles/segments.h"
#include "host/subtitles/subtitle_fonts.h"

namespace qv {

inline constexpr std::string_view default_subtitle_style =
    "Fontsize=24,PrimaryColour=&HFFFFFF,BackColour=&H80000000,BorderStyle=4,Outline=0,Shadow=0,MarginV=30";

// The subtitle script's canvas: the renderer scales every size and margin of
// the style by the picture's height over script_height. The editor's preview
// (web/src/subtitles/overlay.ts) uses the same figures.
inline constexpr int script_width = 384;
inline constexpr int script_height = 288;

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

// A path as the filter reads it: backslashes as slashes, colons escaped.
std::string subtitle_filter_path(std::string_view path);

using FontMatcher = std::function<std::optional<SubtitleFont>(std::string_view family)>;

// The subtitle script FFmpeg burns in: one style, "Default", built from the
// style text's Key=Value overrides (keys case-insensitive, unknown keys
// ignored) and one event per segment. The script's own style section is read
// with the numpad Alignment (8 top, 5 middle, 2 bottom) by every renderer
// version, which the filter's force_style override is not. With a matcher,
// the font is named by the family it finds and sized so its glyphs are as
// high as the editor's preview draws them. Refuses a style text holding
// control characters.
Result<std::string> build_subtitle_script(const std::vector<SubtitleSegmentData>& segments, std::string_view style,
                                          const FontMatcher& match_font = {});

// A segment's text as script event text: line breaks as \N, braces escaped,
// a backslash kept from starting an escape.
std::string subtitle_event_text(std::string_view text);

// Errors (instead of a result) for the segment file and the temporary
// script; everything from looking for FFmpeg on is a result. The output is
// encoded beside the target under a temporary name and renamed over it only
// on success; an output that is the video or the segment file is refused.
Result<OperationResult> export_video_with_subtitles(const LauncherContext& ctx, UserContext& user,
                                                    SessionGrants& grants, const BurnInRequest& request);

Result<Json> export_video_with_subtitles_command(CommandCall& call);

}  // namespace qv
