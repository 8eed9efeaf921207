// Subtitle segment files as found on disk: a list or an error, never a
// throw; a list read writes out and reads back the same, and turns into SRT.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/subtitles/segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto segments = qv::parse_segments_text(text);
    if (!segments.ok())
        return 0;
    (void)qv::build_srt_text(*segments);
    auto written = qv::segments_file_text(*segments);
    if (!written.ok())
        std::abort();
    auto back = qv::parse_segments_text(*written);
    if (!back.ok() || *back != *segments)
        std::abort();
    return 0;
}
