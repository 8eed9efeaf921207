#pragma once
// RFC 3339 date-times: UTC formatting with a "+00:00" offset, and a strict
// parser whose error texts are part of command answers.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

struct Rfc3339Time {
    int64_t unix_seconds = 0;   // the instant, UTC
    uint32_t nanos = 0;         // 0..999999999
    int32_t offset_seconds = 0; // the offset the text was written with
    bool operator==(const Rfc3339Time&) const = default;
};

// "2025-03-01T09:30:15.123456700+00:00": the fraction has 0, 3, 6 or 9
// digits, the fewest that show nanos exactly. nanos above 999999999 are
// carried into the seconds.
std::string format_rfc3339_utc(int64_t unix_seconds, uint32_t nanos);
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)"; "t", "z" and a space
// as separator are accepted; more than nine fraction digits are cut off; a
// leap second (60) counts as the last nanosecond of its minute. Errors:
// "premature end of input", "input contains invalid characters",
// "trailing input", "input is out of range".
Result<Rfc3339Time> parse_rfc3339(std::string_view text);

}  // namespace qv
