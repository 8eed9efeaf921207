#include "host/subtitles/burn_in.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/subprocess.h"
#include "host/core/temp_folder.h"
#include "host/core/utf8.h"
#include "host/subtitles/segments.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr size_t error_chars = 200;

// The first count characters of UTF-8 text.
std::string first_chars(const std::string& text, size_t count) {
    size_t at = 0;
    for (size_t chars = 0; at < text.size() && chars < count; ++chars) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

OperationResult failed(std::string error) { return OperationResult{false, std::move(error)}; }

}  // namespace

Json to_json(const OperationResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["error"] = result.error ? Json(*result.error) : Json(nullptr);
    return out;
}

std::string subtitle_filter_path(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '\\')
            out += '/';
        else if (c == ':')
            out += "\\:";
        else
            out += c;
    }
    return out;
}

Result<OperationResult> export_video_with_subtitles(const LauncherContext& ctx, UserContext& user,
                                                    SessionGrants& grants, const BurnInRequest& request) {
    constexpr std::string_view read_prefix = "Failed to read subtitles: ";
    auto source = TRY(subtitle_file_scope(user, grants, request.subtitle_path, true, read_prefix));
    auto bytes = TRY_PREFIX(read_prefix, read_file(source));
    if (!is_valid_utf8(bytes))
        return Error{std::string(read_prefix) + "stream did not contain valid UTF-8"};
    auto segments = TRY_PREFIX("Failed to parse subtitles: ", parse_segments_text(bytes));

    // The temporary file lives in a private folder, not beside the segment
    // file: two exports of one project then never share it.
    constexpr std::string_view temp_prefix = "Failed to write temp SRT: ";
    auto folder = TRY_PREFIX(temp_prefix, TempFolder::create("qv-burn-in"));
    fs::path srt = folder.path() / "subtitles.srt";
    TRY_PREFIX(temp_prefix, write_file_atomic(srt, build_srt_text(segments), 0600));

    auto ffmpeg_dir = find_ffmpeg_dir(ctx);
    if (!ffmpeg_dir)
        return failed("FFmpeg not found. Please ensure FFmpeg is installed.");

    // Quotes end the filter's quoted values: one inside would let the text
    // add options or filters of its own.
    std::string style(request.subtitle_style.value_or(std::string(default_subtitle_style)));
    std::string filter_path = subtitle_filter_path(srt.string());
    if (style.find_first_of("'\\") != std::string::npos || filter_path.find('\'') != std::string::npos)
        return failed("Failed to run FFmpeg: the subtitle style may not contain quotes or backslashes");
    auto output = subtitle_file_scope(user, grants, request.output_path, false, "Failed to run FFmpeg: ");
    if (!output.ok())
        return failed(output.error());

    ProcessSpec spec;
    spec.program = *ffmpeg_dir / "ffmpeg";
    spec.args = {"-i", child_path_argument(ctx, request.video_path), "-vf",
                 fmt::format("subtitles='{}':force_style='{}'", filter_path, style), "-c:a", "copy", "-y",
                 output->string()};
    spec.stdin_mode = Stdio::Null;
    auto run = run_captured(spec);
    if (!run.ok())
        return failed("Failed to run FFmpeg: " + run.error());
    if (run->status.success())
        return OperationResult{true, std::nullopt};
    std::string errors = utf8_lossy(run->err);
    log::error("FFmpeg failed: {}", errors);
    return failed("FFmpeg failed: " + first_chars(errors, error_chars));
}

Result<Json> export_video_with_subtitles_command(CommandCall& call) {
    BurnInRequest request;
    request.video_path = TRY(call.args.required<std::string>("videoPath"));
    request.subtitle_path = TRY(call.args.required<std::string>("subtitlePath"));
    request.output_path = TRY(call.args.required<std::string>("outputPath"));
    request.subtitle_style = TRY(call.args.optional<std::string>("subtitleStyle"));
    return to_json(TRY(export_video_with_subtitles(LauncherContext::current(), call.state.user, call.state.grants,
                                                   request)));
}

}  // namespace qv
