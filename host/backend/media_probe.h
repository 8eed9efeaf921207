#pragma once
// Short probes around the transcription runner: the GPU the back end can
// use, the duration of a media file, and whether the back end is there.

#include <optional>
#include <string>
#include <string_view>

#include "host/backend/launcher.h"
#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

struct GpuInfo {
    bool gpu_available = false;
    std::optional<std::string> gpu_name;
    std::optional<std::string> cuda_version;
};

// {"gpu_available","gpu_name","cuda_version"} in that order.
Json to_json(const GpuInfo& info);

// Reads the one JSON document gpu_detect prints (white space around it
// allowed): unknown keys ignored, a repeated key or a missing
// gpu_available refused.
Result<GpuInfo> parse_gpu_info(std::string_view text);

// Runs gpu_detect; every failure gives the all-false record.
GpuInfo detect_gpu(const LauncherContext& ctx);

// The duration in seconds that ffprobe reports for file_path.
Result<double> get_media_duration(const LauncherContext& ctx, std::string_view file_path);

// Whether the back-end program main can be found (no interpreter needed).
bool check_python(const LauncherContext& ctx);

}  // namespace qv
