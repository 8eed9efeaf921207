// RFC 3339 texts: the parser answers an instant or one of its errors, and
// whatever the writer writes, from a parsed text or from any instant, the
// parser reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/core/rfc3339.h"

namespace {

constexpr int64_t first_second = -62135596800;  // 0001-01-01T00:00:00Z
constexpr int64_t last_second = 253402300799;   // 9999-12-31T23:59:59Z

void check_written(int64_t seconds, uint32_t nanos) {
    auto text = qv::format_rfc3339_utc(seconds, nanos);
    auto back = qv::parse_rfc3339(text);
    if (!back.ok() || back->offset_seconds != 0)
        std::abort();
    // Inside the years the writer keeps, the instant survives exactly.
    auto carry = static_cast<int64_t>(nanos / 1000000000u);
    bool inside = seconds >= first_second && seconds <= last_second - carry;
    if (inside && (back->unix_seconds != seconds + carry || back->nanos != nanos % 1000000000u))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto parsed = qv::parse_rfc3339(text); parsed.ok())
        check_written(parsed->unix_seconds, parsed->nanos);
    if (size >= 12) {
        int64_t seconds;
        uint32_t nanos;
        std::memcpy(&seconds, data, sizeof seconds);
        std::memcpy(&nanos, data + 8, sizeof nanos);
        check_written(seconds, nanos);
    }
    return 0;
}
