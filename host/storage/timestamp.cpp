/*
 * Turns clock readings and RFC 3339 text into stored UTC stamps and English display text. Parsed
 * stamps are shifted into their own offset and then broken down as if they were UTC, while plain
 * Unix seconds skip the shift. Text that does not parse gives nullopt.
 */
#include "host/storage/timestamp.h"

#include <array>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "host/core/rfc3339.h"

namespace qv {

namespace {

// Fixed names instead of strftime's, so the process locale cannot change them.
constexpr std::array<std::string_view, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string rfc3339_utc(const timespec& time) {
    return format_rfc3339_utc(time.tv_sec, static_cast<uint32_t>(time.tv_nsec));
}

std::string rfc3339_utc_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return rfc3339_utc(now);
}

std::optional<CivilDate> rfc3339_date(std::string_view text) {
    auto parsed = parse_rfc3339(text);
    if (!parsed.ok())
        return std::nullopt;
    // The date as written: the instant moved back into the text's own offset.
    return utc_date(static_cast<std::time_t>(parsed->unix_seconds + parsed->offset_seconds));
}

CivilDate utc_date(std::time_t seconds) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return CivilDate{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

std::string display_date(const CivilDate& date) {
    // The table is indexed unchecked, so month must be 1 to 12.
    return fmt::format("{} {:02}, {:04}", month_names[static_cast<size_t>(date.month - 1)], date.day, date.year);
}

std::string utc_display_date_time(std::time_t seconds) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    // Hours 0 and 12 both leave remainder 0 and show as 12; hour 14 shows as 02.
    const int hour12 = parts.tm_hour % 12 == 0 ? 12 : parts.tm_hour % 12;
    return fmt::format("{} at {:02}:{:02} {}", display_date({parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday}),
                       hour12, parts.tm_min, parts.tm_hour < 12 ? "AM" : "PM");
}

std::optional<std::string> rfc3339_display_date_time(std::string_view text) {
    auto parsed = parse_rfc3339(text);
    if (!parsed.ok())
        return std::nullopt;
    return utc_display_date_time(static_cast<std::time_t>(parsed->unix_seconds + parsed->offset_seconds));
}

std::string display_duration(double seconds) {
    uint64_t whole = 0;
    // NaN fails every ordering test, so it is caught by name. The upper bound is 2^64 once held as
    // a double; from there on the value is clamped, because converting it to uint64_t would be
    // undefined.
    if (std::isnan(seconds) || seconds <= 0)
        whole = 0;
    else if (seconds >= 18446744073709551615.0)
        whole = UINT64_MAX;
    else
        whole = static_cast<uint64_t>(std::round(seconds));
    // Rounding is already done, so 3599.5 arrives as 3600 and takes the hour form, 1:00:00.
    if (whole < 3600)
        return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
    return fmt::format("{}:{:02}:{:02}", whole / 3600, (whole / 60) % 60, whole % 60);
}

}  // namespace qv
