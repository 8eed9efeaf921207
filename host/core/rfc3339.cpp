/*
 * Converts between Unix instants and date-time text. Formatting clamps the instant to years the
 * parser can read, splits it into days and seconds of the day, and turns the days into a calendar
 * date. Parsing runs a cursor over the text from left to right and leaves at the first fault,
 * checks calendar ranges once the shape is accepted, then subtracts the written offset to reach
 * UTC. Both directions rest on a pair of inverse day-count functions.
 */
#include "host/core/rfc3339.h"

#include <fmt/format.h>

namespace qv {

namespace {

const Error too_short{"premature end of input"};
const Error invalid{"input contains invalid characters"};
const Error too_long{"trailing input"};
const Error out_of_range{"input is out of range"};

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (Howard Hinnant's civil-date algorithms).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
    // 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative z, so doe stays in
    // 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1..12, as it indexes the table.
unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

// Rounds towards minus infinity: second -1 falls on day -1 with 86399 seconds left, not on day 0
// with -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    // A fixed number of decimal digits.
    Result<unsigned> digits(size_t count) {
        unsigned value = 0;
        for (size_t i = 0; i < count; ++i) {
            if (at_end())
                return too_short;
            char c = peek();
            if (c < '0' || c > '9')
                return invalid;
            value = value * 10 + static_cast<unsigned>(c - '0');
            ++pos_;
        }
        return value;
    }

    Status expect(std::string_view allowed) {
        if (at_end())
            return too_short;
        if (allowed.find(peek()) == std::string_view::npos)
            return invalid;
        ++pos_;
        return {};
    }

    // Digits after the decimal point: at least one; nine count, the rest
    // are read and dropped.
    Result<uint32_t> fraction() {
        uint32_t nanos = 0;
        size_t count = 0;
        while (!at_end() && peek() >= '0' && peek() <= '9') {
            if (count < 9)
                nanos = nanos * 10 + static_cast<uint32_t>(peek() - '0');
            ++count;
            ++pos_;
        }
        if (count == 0)
            return at_end() ? too_short : invalid;
        // Scales a short fraction to nanoseconds: ".5" reads as 5 and is multiplied by ten eight
        // times, giving 500000000.
        for (size_t i = count; i < 9; ++i)
            nanos *= 10;
        return nanos;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

std::string format_rfc3339_utc(int64_t unix_seconds, uint32_t nanos) {
    // The parser reads four-digit years only: instants before 0001-01-01 or
    // after 9999-12-31 are written as those bounds, so every text written
    // reads back, in order.
    constexpr int64_t first_second = -62135596800;  // 0001-01-01T00:00:00Z
    constexpr int64_t last_second = 253402300799;   // 9999-12-31T23:59:59Z
    // The carry (at most 4 seconds) is subtracted from the bound, since adding it to unix_seconds
    // could overflow near INT64_MAX.
    if (unix_seconds > last_second - static_cast<int64_t>(nanos / 1000000000u)) {
        unix_seconds = last_second;
        nanos = 999999999;
    } else {
        unix_seconds += nanos / 1000000000u;
        nanos %= 1000000000u;
    }
    // Tested after the carry, which can still lift an instant just below the bound into range.
    if (unix_seconds < first_second) {
        unix_seconds = first_second;
        nanos = 0;
    }
    int64_t days = floor_div(unix_seconds, 86400);
    int64_t secs = unix_seconds - days * 86400;
    int64_t year;
    unsigned month, day;
    civil_from_days(days, year, month, day);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, secs / 3600, secs / 60 % 60, secs % 60);
    if (nanos != 0) {
        if (nanos % 1000000 == 0)
            out += fmt::format(".{:03}", nanos / 1000000);
        else if (nanos % 1000 == 0)
            out += fmt::format(".{:06}", nanos / 1000);
        else
            out += fmt::format(".{:09}", nanos);
    }
    out += "+00:00";
    return out;
}

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    // Rounding down keeps nanos non-negative before 1970: -1 ns becomes second -1 plus 999999999.
    int64_t seconds = floor_div(since, 1000000000);
    auto nanos = static_cast<uint32_t>(since - seconds * 1000000000);
    return format_rfc3339_utc(seconds, nanos);
}

Result<Rfc3339Time> parse_rfc3339(std::string_view text) {
    Cursor in(text);
    unsigned year = TRY(in.digits(4));
    TRY(in.expect("-"));
    unsigned month = TRY(in.digits(2));
    TRY(in.expect("-"));
    unsigned day = TRY(in.digits(2));
    TRY(in.expect("Tt "));
    unsigned hour = TRY(in.digits(2));
    TRY(in.expect(":"));
    unsigned minute = TRY(in.digits(2));
    TRY(in.expect(":"));
    unsigned second = TRY(in.digits(2));
    uint32_t nanos = 0;
    if (!in.at_end() && in.peek() == '.') {
        TRY(in.expect("."));
        nanos = TRY(in.fraction());
    }
    if (in.at_end())
        return too_short;
    int32_t offset = 0;
    if (in.peek() == 'Z' || in.peek() == 'z') {
        TRY(in.expect("Zz"));
    } else {
        char sign = in.peek();
        TRY(in.expect("+-"));
        unsigned offset_hours = TRY(in.digits(2));
        TRY(in.expect(":"));
        unsigned offset_minutes = TRY(in.digits(2));
        // Tested before trailing text is, so "+24:00Z" reports a range error.
        if (offset_hours > 23 || offset_minutes > 59)
            return out_of_range;
        offset = static_cast<int32_t>(offset_hours * 3600 + offset_minutes * 60);
        if (sign == '-')
            offset = -offset;
    }
    // Trailing text wins over a bad date: month 13 followed by an extra character reports
    // "trailing input".
    if (!in.at_end())
        return too_long;

    // The month tests come first and short-circuit, keeping days_in_month within its table.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 60)
        return out_of_range;
    // Accepted in any minute; a written fraction is replaced.
    if (second == 60) {
        second = 59;
        nanos = 999999999;
    }
    // The offset is how far local time is ahead of UTC, so it is subtracted: 11:30:15+02:00
    // becomes 09:30:15.
    int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return Rfc3339Time{local - offset, nanos, offset};
}

}  // namespace qv
