/*
 * Runs the helper programs gpu_detect and ffprobe to completion and turns what they print into
 * typed values. The two probes treat failure differently: GPU detection logs it and falls back to
 * a default record, so its caller sees no error, while the duration probe hands back an error text
 * for each step that can go wrong. Both take their program locations from the launcher context and
 * decode child output as lossy UTF-8 before parsing.
 */
#include "host/backend/media_probe.h"

#include "host/backend/json_record.h"

#include <optional>
#include <set>
#include <vector>

#include "host/backend/output_markers.h"
#include "host/core/data_file.h"
#include "host/core/log.h"
#include "host/core/utf8.h"

namespace qv {

namespace fs = std::filesystem;

Json to_json(const GpuInfo& info) {
    Json out = Json::object();
    out["gpu_available"] = info.gpu_available;
    out["gpu_name"] = text_or_null(info.gpu_name);
    out["cuda_version"] = text_or_null(info.cuda_version);
    return out;
}

Result<GpuInfo> parse_gpu_info(std::string_view text) {
    auto value = TRY(parse_program_json(text));
    if (!value.is_object())
        return Error{"expected a JSON object"};
    auto available = value.find("gpu_available");
    if (available == value.end())
        return Error{"missing field `gpu_available`"};
    // Tested before get<bool>(), which would throw on another type; a value such as 1 is refused
    // here with a message.
    if (!available->is_boolean())
        return Error{"invalid type for `gpu_available`, expected a boolean"};
    GpuInfo info;
    info.gpu_available = available->get<bool>();
    // Absent and null both leave the name empty, but a value of another type, such as 7, fails the
    // whole record.
    info.gpu_name = TRY(optional_text(value, "gpu_name"));
    info.cuda_version = TRY(optional_text(value, "cuda_version"));
    return info;
}

GpuInfo detect_gpu(const LauncherContext& ctx) {
    auto invocation = resolve_backend_invocation(ctx, "gpu_detect");
    if (!invocation.ok()) {
        // Logged as a warning because the program may simply not be installed; the failures
        // further down are errors.
        log::warn("gpu_detect not found: {}", invocation.error());
        return {};
    }
    ProcessSpec spec = build_backend_command(*invocation);
    configure_backend_env(spec, ctx);
    auto run = run_captured(std::move(spec));
    if (!run.ok()) {
        log::error("Failed to run GPU detection: {}", run.error());
        return {};
    }
    if (!run->status.success()) {
        log::error("GPU detection failed: {}", utf8_lossy(run->err));
        return {};
    }
    auto info = parse_gpu_info(utf8_lossy(run->out));
    if (!info.ok()) {
        log::error("Failed to parse GPU detection output: {}", info.error());
        return {};
    }
    log::info("GPU detection result: available={}, name={}", info->gpu_available, info->gpu_name.value_or("None"));
    return *info;
}

namespace {

// The real path of a regular file, checked by opening it without links and
// without waiting: a FIFO or a device would otherwise hold ffprobe, and the
// task waiting for it, for ever.
std::optional<fs::path> regular_file(const std::string& path) {
    std::error_code ec;
    // Links are resolved first, so a link to a regular file passes the open below, which accepts
    // no links.
    fs::path real = fs::canonical(path, ec);
    if (ec || !open_real_regular_file(real).ok())
        return std::nullopt;
    return real;
}

}  // namespace

Result<double> get_media_duration(const LauncherContext& ctx, std::string_view file_path) {
    std::error_code ec;
    // Absolute, so a file named like "-x" is never read as an option.
    std::string given = child_path_argument(ctx, file_path);
    // A lookup that itself fails sets ec and is reported like a missing file.
    if (file_path.empty() || !fs::exists(given, ec) || ec)
        return Error{"File not found: " + std::string(file_path)};
    auto real = regular_file(given);
    if (!real)
        return Error{"Not a regular file: " + std::string(file_path)};
    // ffprobe gets the resolved path that was checked, not the one given.
    std::string path = real->string();
    auto folder = find_ffmpeg_dir(ctx);
    if (!folder)
        return Error{"FFmpeg/ffprobe not found. Please install FFmpeg."};
    fs::path ffprobe = *folder / "ffprobe";
    if (!fs::exists(ffprobe, ec) || ec)
        return Error{"ffprobe executable not found"};

    ProcessSpec spec;
    spec.program = ffprobe;
    // These options make ffprobe print the bare value, without section wrapper or key, which is
    // what the parser below expects.
    spec.args = {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1",
                 path};
    auto run = run_captured(std::move(spec));
    if (!run.ok())
        return Error{"Failed to run ffprobe: " + run.error()};
    if (!run->status.success())
        return Error{"ffprobe failed: " + utf8_lossy(run->err)};
    std::string out = utf8_lossy(run->out);
    // Output "   12.345\r\n" becomes "12.345" and then the number 12.345; "N/A" survives the trim
    // and ends up quoted in the error.
    std::string trimmed(trim_unicode_whitespace(out));
    auto seconds = parse_float_text(trimmed);
    if (!seconds.ok())
        return Error{"Failed to parse duration '" + trimmed + "': " + seconds.error()};
    return *seconds;
}

bool check_python(const LauncherContext& ctx) { return resolve_backend_executable(ctx, "main").ok(); }

}  // namespace qv
