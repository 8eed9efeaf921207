#pragma once
// Subtitle segment files (a JSON array of timed lines) and SRT text, and the
// commands that read, write and export them. Reads take a file inside the
// active user's storage tree or a save target the host's own dialog handed
// out this session; each write goes only to its own kind of place: segment
// files into subtitle project folders, SRT exports to save-dialog targets.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/json_reader.h"
#include "host/core/result.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"
#include "host/storage/item_store.h"

namespace qv {

struct SubtitleSegmentData {
    std::string id;
    double start_time = 0;
    double end_time = 0;
    std::string text;
    bool operator==(const SubtitleSegmentData&) const = default;
};

// All four keys required, once each; unknown keys ignored. doc (optional)
// supplies the keys given twice.
Result<SubtitleSegmentData> read_segment(const JsonValue& value, const JsonDocument* doc);
Result<std::vector<SubtitleSegmentData>> read_segments(const JsonValue& value, const JsonDocument* doc);
// A whole segment file's text: exactly one array, nothing after it.
Result<std::vector<SubtitleSegmentData>> parse_segments_text(std::string_view text);

// {"id","start_time","end_time","text"}.
Json segment_json(const SubtitleSegmentData& segment);
// Two-space pretty layout, no final newline; "[]" for none.
Result<std::string> segments_file_text(const std::vector<SubtitleSegmentData>& segments);

// Seconds as whole milliseconds, truncated; negative and NaN give zero,
// beyond the range the largest value.
uint64_t timestamp_millis(double seconds);
// "HH:MM:SS,mmm" of timestamp_millis, hours never wrapped.
std::string srt_timestamp(double seconds);
// Cues numbered by position, each ended by a blank line; "" for none.
std::string build_srt_text(const std::vector<SubtitleSegmentData>& segments);

// Where a subtitle command may read (must_exist: an existing regular file)
// or write: the resolved path inside the active user's folder, or the path
// itself when it is a granted save target. Refusals read "{prefix}path not
// allowed" or "{prefix}{system reason}".
Result<std::filesystem::path> subtitle_file_scope(UserContext& user, SessionGrants& grants, std::string_view path,
                                                  bool must_exist, std::string_view prefix);

Result<std::vector<SubtitleSegmentData>> load_subtitles(UserContext& user, SessionGrants& grants,
                                                        std::string_view subtitle_path);
// subtitles.json or subtitles_<code>.json.
bool is_segment_file_name(std::string_view name);

// Only <workspace>/Subtitles/<id>/<segment file> below the user folder (a
// regular file or none yet), written private to the user.
Status save_subtitles(UserContext& user, SessionGrants& grants, std::string_view subtitle_path,
                      const std::vector<SubtitleSegmentData>& segments);
// Only a path the host's own save dialog handed out this session.
Status export_subtitles_srt(UserContext& user, SessionGrants& grants, const std::vector<SubtitleSegmentData>& segments,
                            std::string_view output_path);

void register_segment_commands(CommandTable& table);

}  // namespace qv
