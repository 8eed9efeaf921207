#pragma once
// Marker lines of the back-end programs' output streams: "PROGRESS:<percent>:
// <message>" on either stream and "DURATION:<seconds>" on standard output.
// Anything else is just output; a marker whose value does not read is
// ignored, never an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/core/result.h"
#include "host/core/subprocess.h"
#include "host/shell/command.h"

namespace qv {

struct ProgressMarker {
    uint32_t percent = 0;
    std::string message;
    bool operator==(const ProgressMarker&) const = default;
};

struct DurationMarker {
    std::optional<double> seconds;  // none when the printed value is not finite
    bool operator==(const DurationMarker&) const = default;
};

using OutputMarker = std::variant<ProgressMarker, DurationMarker>;

std::optional<ProgressMarker> parse_progress_line(std::string_view line);
std::optional<DurationMarker> parse_duration_line(std::string_view line);

// The marker a raw output line carries, if any: lines that are not valid
// UTF-8 carry none, and duration lines count only on standard output.
std::optional<OutputMarker> read_output_marker(std::string_view raw_line, OutputStream stream);

// A decimal floating-point number in the standard text form: optional sign,
// digits with an optional point and exponent, or inf, infinity, nan (any
// case); nothing around it. Errors: "cannot parse float from empty string",
// "invalid float literal".
Result<double> parse_float_text(std::string_view text);

// Event payloads: {"message","progress"} and {"duration"} (null when not finite).
Json progress_payload(const ProgressMarker& marker);
Json duration_payload(const DurationMarker& marker);

}  // namespace qv
