/*
 * Converts subtitle segments between JSON, project files and SRT text, and decides which paths
 * each operation may touch. Loading accepts a path granted in this session or a regular file
 * inside the user's tree; saving accepts only a segment file of one of the user's projects; export
 * accepts only a granted path. Segments from files and from command arguments go through the same
 * reader, so both follow the same rules. Errors carry a prefix that tells which stage failed.
 */
#include "host/subtitles/segments.h"

#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include <fmt/format.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/storage/item_store.h"
#include "host/storage/storage_paths.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view record_name = "SubtitleSegmentData";
constexpr std::string_view not_allowed = "path not allowed";

// Resolves links and dots, and fails if any part of the path does not exist. Callers read errno
// straight after an empty result, so no other call may come between.
std::optional<fs::path> real_path(const fs::path& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return std::nullopt;
    return fs::path(resolved);
}

// Compares the exact text of the path, so another spelling of the same file is not granted. If the
// set cannot be read, the answer is no.
bool is_granted(SessionGrants& grants, std::string_view path) {
    auto granted = grants.save_targets.with(
        [&](std::set<std::string>& targets) { return targets.count(std::string(path)) > 0; });
    return granted.ok() && *granted;
}

}  // namespace

// Fields are read in this order and the first that fails ends the read, so the error names one
// problem at a time.
Result<SubtitleSegmentData> read_segment(const JsonValue& value, const JsonDocument* doc) {
    auto reader = TRY(JsonRecordReader::open(value, record_name, doc));
    SubtitleSegmentData segment;
    segment.id = TRY(reader.required<std::string>("id"));
    segment.start_time = TRY(reader.required<double>("start_time"));
    segment.end_time = TRY(reader.required<double>("end_time"));
    segment.text = TRY(reader.required<std::string>("text"));
    return segment;
}

// One bad segment fails the whole list, so a caller never gets part of it. An empty array is valid
// and gives no segments.
Result<std::vector<SubtitleSegmentData>> read_segments(const JsonValue& value, const JsonDocument* doc) {
    if (!value.is_array())
        return Error{"expected a sequence, found " + describe_json_value(value)};
    std::vector<SubtitleSegmentData> segments;
    segments.reserve(value.size());
    for (const auto& element : value)
        segments.push_back(TRY(read_segment(element, doc)));
    return segments;
}

Result<std::vector<SubtitleSegmentData>> parse_segments_text(std::string_view text) {
    auto doc = TRY(parse_json_document(text));
    // The reader gets a pointer to doc, which therefore has to stay alive until the segments are
    // built.
    return read_segments(doc.root(), &doc);
}

Json segment_json(const SubtitleSegmentData& segment) {
    Json out = Json::object();
    out["id"] = segment.id;
    out["start_time"] = segment.start_time;
    out["end_time"] = segment.end_time;
    out["text"] = segment.text;
    return out;
}

Result<std::string> segments_file_text(const std::vector<SubtitleSegmentData>& segments) {
    Json list = Json::array();
    for (const auto& segment : segments)
        list.push_back(segment_json(segment));
    // dump throws when a string is not valid UTF-8. Caught here, it becomes an ordinary error that
    // save_subtitles can report before it touches the file.
    try {
        return list.dump(2);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// Converting a double that does not fit into an unsigned integer is undefined in C++, so NaN,
// negative and too large values are settled before the cast. Fractions of a millisecond are cut
// off: 1.9996 seconds gives 1999.
uint64_t timestamp_millis(double seconds) {
    double product = seconds * 1000.0;
    if (std::isnan(product) || product <= 0)
        return 0;
    // The limit is 2 to the power 64, one more than the largest value that fits. Infinity ends up
    // here too.
    if (product >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(product);
}

std::string srt_timestamp(double seconds) {
    uint64_t ms = timestamp_millis(seconds);
    // 3725.5 seconds is 3725500 ms and gives 01:02:05,500. Hours are not wrapped, so 360000
    // seconds gives 100:00:00,000.
    return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60, ms % 1000);
}

// Cues are numbered from 1 by position, and segment ids are not used. The empty line after each
// text is what separates cues in SRT.
std::string build_srt_text(const std::vector<SubtitleSegmentData>& segments) {
    std::string out;
    size_t cue = 1;
    for (const auto& segment : segments) {
        out += fmt::format("{}\n{} --> {}\n", cue++, srt_timestamp(segment.start_time), srt_timestamp(segment.end_time));
        out += segment.text;
        out += "\n\n";
    }
    return out;
}

// Turns a path from the front end into one that may be used, or refuses it with the caller's
// prefix. Inside the user's tree the result is the resolved path, so the caller opens what was
// checked and not the spelling it was given.
Result<fs::path> subtitle_file_scope(UserContext& user, SessionGrants& grants, std::string_view path,
                                     bool must_exist, std::string_view prefix) {
    auto refuse = [&](std::string_view why) { return Error{fmt::format("{}{}", prefix, why)}; };
    // System calls stop reading at a NUL, so a path with one inside would be checked as one name
    // and opened as another.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return refuse(not_allowed);
    // A granted path is returned as written, with no need for a signed-in user or a place inside
    // the tree.
    if (is_granted(grants, path))
        return fs::path(std::string(path));
    auto user_id = require_active_user(user);
    if (!user_id.ok())
        return refuse(not_allowed);
    auto user_dir = user_storage_dir(*user_id);
    if (!user_dir.ok())
        return refuse(not_allowed);
    // The user folder is resolved as well, because the comparisons below are between resolved
    // paths and a link above it would make them fail.
    auto user_real = real_path(*user_dir);
    if (!user_real)
        return refuse(not_allowed);

    fs::path wanted{std::string(path)};
    if (must_exist) {
        auto real = real_path(wanted);
        if (!real)
            return refuse(std::strerror(errno));
        struct stat info {};
        // Tested on the resolved path, so a link inside the tree that leads out of it is refused.
        // Folders and devices are refused as well.
        if (::stat(real->c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !is_strictly_under(*user_real, *real))
            return refuse(not_allowed);
        return *real;
    }
    // The folder must already exist inside the tree. A link in the file's
    // place is followed, so it must lead to a file inside the tree as well.
    std::string name = wanted.filename().string();
    // The name is joined to the parent after that is resolved, so ".." here would step out again.
    // A path that ends in a slash has an empty name.
    if (name.empty() || name == "." || name == "..")
        return refuse(not_allowed);
    // A bare file name has no parent part, and realpath fails on an empty path, so the current
    // folder stands in.
    fs::path parent = wanted.parent_path().empty() ? fs::path(".") : wanted.parent_path();
    auto parent_real = real_path(parent);
    if (!parent_real)
        return refuse(std::strerror(errno));
    fs::path target = *parent_real / name;
    if (!is_strictly_under(*user_real, target))
        return refuse(not_allowed);
    struct stat info {};
    // lstat looks at the entry itself and does not follow a link. With nothing there, the path is
    // for a new file in a folder already checked.
    if (::lstat(target.c_str(), &info) != 0)
        return target;
    if (S_ISLNK(info.st_mode)) {
        auto real = real_path(target);
        // A link that leads nowhere fails to resolve and is refused. The stat call also refills
        // info, so the folder test below looks at the link's target.
        if (!real || !is_strictly_under(*user_real, *real) || ::stat(real->c_str(), &info) != 0)
            return refuse(not_allowed);
        target = *real;
    }
    if (S_ISDIR(info.st_mode))
        return refuse("Is a directory");
    return target;
}

Result<std::vector<SubtitleSegmentData>> load_subtitles(UserContext& user, SessionGrants& grants,
                                                        std::string_view subtitle_path) {
    constexpr std::string_view read_prefix = "Failed to read subtitle file: ";
    auto path = TRY(subtitle_file_scope(user, grants, subtitle_path, true, read_prefix));
    auto bytes = TRY_PREFIX(read_prefix, read_data_file(path, document_file_limit));
    // Checked before parsing, so wrong encoding is reported as a read failure and not as bad JSON.
    if (!is_valid_utf8(bytes))
        return Error{std::string(read_prefix) + "stream did not contain valid UTF-8"};
    return TRY_PREFIX("Failed to parse subtitle file: ", parse_segments_text(bytes));
}

bool is_segment_file_name(std::string_view name) {
    if (name == subtitles_file)
        return true;
    // Translations: subtitles_<language code>.json.
    constexpr std::string_view head = "subtitles_", tail = ".json";
    // Strictly longer, so that a code must stand in the middle: "subtitles_.json" has 15
    // characters, just head plus tail, and is refused, while "subtitles_fr.json" has 17 and
    // passes.
    return name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

Status save_subtitles(UserContext& user, SessionGrants&, std::string_view subtitle_path,
                      const std::vector<SubtitleSegmentData>& segments) {
    constexpr std::string_view write_prefix = "Failed to write subtitle file: ";
    // The text is built before the path is looked at, so segments that cannot be serialized leave
    // the file as it was.
    auto text = TRY_PREFIX("Failed to serialize segments: ", segments_file_text(segments));
    // Only a segment file of a subtitle project of the signed-in user:
    // <workspace>/Subtitles/<id>/subtitles[_<code>].json, reached without links.
    auto user_id = require_active_user(user);
    if (!user_id.ok())
        return Error{std::string(write_prefix) + std::string(not_allowed)};
    auto user_dir = TRY_PREFIX(write_prefix, open_user_dir(*user_id, false));
    auto file = TRY_PREFIX(write_prefix, open_item_file(user_dir, subtitle_path, subtitles_folder, is_segment_file_name));
    // Written through the open folder handle, with the file readable and writable by its owner
    // only.
    TRY_PREFIX(write_prefix, write_file_atomic_at(file.folder.get(), file.name, text, 0600));
    return {};
}

Status export_subtitles_srt(UserContext&, SessionGrants& grants, const std::vector<SubtitleSegmentData>& segments,
                            std::string_view output_path) {
    constexpr std::string_view write_prefix = "Failed to write SRT file: ";
    // An export goes only where the user chose in our save dialog.
    if (output_path.empty() || output_path.find('\0') != std::string_view::npos || !is_granted(grants, output_path))
        return Error{std::string(write_prefix) + std::string(not_allowed)};
    fs::path path{std::string(output_path)};
    // Held until the function returns, so exports that take the lock for the same path write one
    // after the other.
    std::lock_guard lock(file_lock(path));
    TRY_PREFIX(write_prefix, write_file_atomic(path, build_srt_text(segments)));
    return {};
}

namespace {

// Hands the raw argument to read_segments, so segments from the front end are held to the same
// shape as those in a file.
Result<std::vector<SubtitleSegmentData>> segments_arg(CommandCall& call) {
    return call.args.required_with<std::vector<SubtitleSegmentData>>(
        "segments", [](const Json& value, const JsonDocument* doc) { return read_segments(value, doc); });
}

Result<Json> load_subtitles_body(CommandCall& call) {
    auto path = TRY(call.args.required<std::string>("subtitlePath"));
    auto segments = TRY(load_subtitles(call.state.user, call.state.grants, path));
    Json out = Json::array();
    for (const auto& segment : segments)
        out.push_back(segment_json(segment));
    return out;
}

Result<Json> save_subtitles_body(CommandCall& call) {
    auto path = TRY(call.args.required<std::string>("subtitlePath"));
    auto segments = TRY(segments_arg(call));
    TRY(save_subtitles(call.state.user, call.state.grants, path, segments));
    // True is the only success answer; every failure has already returned as an error.
    return Json(true);
}

Result<Json> export_subtitles_srt_body(CommandCall& call) {
    auto segments = TRY(segments_arg(call));
    auto path = TRY(call.args.required<std::string>("outputPath"));
    TRY(export_subtitles_srt(call.state.user, call.state.grants, segments, path));
    return Json(true);
}

}  // namespace

void register_segment_commands(CommandTable& table) {
    table.add("load_subtitles", load_subtitles_body);
    table.add("save_subtitles", save_subtitles_body);
    table.add("export_subtitles_srt", export_subtitles_srt_body);
}

}  // namespace qv
