#pragma once
// Time stamps of the storage tree: UTC RFC 3339 text for created times, and
// the "%b %d, %Y" date and the media durations shown in lists.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct CivilDate {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
};

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]+00:00": the fewest of 0, 3,
// 6 or 9 fraction digits that hold the nanoseconds exactly.
std::string rfc3339_utc(const timespec& time);
std::string rfc3339_utc_now();

// The calendar date as written in an RFC 3339 time stamp (in the offset it
// carries, not converted), or nothing when the text is not RFC 3339.
std::optional<CivilDate> rfc3339_date(std::string_view text);

// The UTC calendar date of Unix seconds.
CivilDate utc_date(std::time_t seconds);

// "Mar 07, 2025": English month abbreviation whatever the locale.
std::string display_date(const CivilDate& date);

// "Mar 05, 2025 at 02:07 PM" (12-hour clock, English whatever the locale)
// for an RFC 3339 time stamp, in the offset it carries, not converted; or
// nothing when the text is not RFC 3339.
std::optional<std::string> rfc3339_display_date_time(std::string_view text);
// The same for Unix seconds in UTC.
std::string utc_display_date_time(std::time_t seconds);

// "MM:SS" below an hour, "H:MM:SS" from then on; seconds rounded half away
// from zero, negative and NaN as zero.
std::string display_duration(double seconds);

}  // namespace qv
