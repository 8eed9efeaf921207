/*
 * Checks the time stamp and duration text against fixed tables of input and expected output, one
 * table per group of functions. Inputs sit on the edges where the output changes shape: fraction
 * widths, offsets that cross midnight, noon and midnight on a 12-hour clock, and the step from
 * minutes to hours. Apart from one reading of the current time, which is matched by pattern only,
 * the results do not depend on the clock.
 */
#include "host/storage/timestamp.h"

#include <cmath>
#include <regex>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Rfc3339Utc, WritesTheFewestFractionDigitsAndANumericZeroOffset) {
    struct Case {
        long nanos;
        const char* expected;
    } cases[] = {
        {0, "2025-03-07T14:05:09+00:00"},
        {123000000, "2025-03-07T14:05:09.123+00:00"},
        {123456000, "2025-03-07T14:05:09.123456+00:00"},
        {123456700, "2025-03-07T14:05:09.123456700+00:00"},
        {1, "2025-03-07T14:05:09.000000001+00:00"},
        {100000, "2025-03-07T14:05:09.000100+00:00"},
    };
    // The second stays fixed so that only the fraction varies. 100000 ns needs six digits
    // (.000100), because three would lose it, and a single nanosecond needs all nine.
    for (const auto& c : cases) {
        timespec time{1741356309, c.nanos};
        EXPECT_EQ(rfc3339_utc(time), c.expected) << c.nanos;
    }
    // The current time is unknown, so only its shape is checked: no fraction or one of 3, 6 or 9
    // digits, then a numeric zero offset.
    EXPECT_TRUE(std::regex_match(rfc3339_utc_now(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")));
}

TEST(Rfc3339Date, TakesTheDateAsWrittenOrRefusesTheText) {
    struct Case {
        const char* text;
        const char* shown;  // nullptr: not RFC 3339
    } cases[] = {
        {"2025-03-07T14:05:09.123456700+00:00", "Mar 07, 2025"},
        {"2025-03-07T14:05:09Z", "Mar 07, 2025"},
        {"2025-03-07t14:05:09z", "Mar 07, 2025"},
        // The offset written is kept, not converted to UTC.
        {"2025-03-07T23:30:00-05:00", "Mar 07, 2025"},
        {"2025-12-31T01:00:00+14:00", "Dec 31, 2025"},
        {"2024-02-29T00:00:00Z", "Feb 29, 2024"},
        {"2023-02-29T00:00:00Z", nullptr},
        {"2025-13-01T00:00:00Z", nullptr},
        {"2025-03-07T24:00:00Z", nullptr},
        {"2025-03-07T14:05:09", nullptr},
        {"2025-03-07", nullptr},
        {"2025-03-07T14:05:09.+00:00", nullptr},
        {"2025-03-07T14:05:09+0000", nullptr},
        {"2025-03-07T14:05:09Z trailing", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
    };
    // Dates are compared through display_date, so a failure here can come from either function.
    // The +14:00 row is still December 30 in UTC, which would expose a conversion.
    for (const auto& c : cases) {
        auto date = rfc3339_date(c.text);
        if (c.shown) {
            // ASSERT stops the test here, since the next line dereferences the optional.
            ASSERT_TRUE(date) << c.text;
            EXPECT_EQ(display_date(*date), c.shown) << c.text;
        } else {
            EXPECT_FALSE(date) << c.text;
        }
    }
}

TEST(DisplayDate, UsesEnglishMonthsAndUtcForFileTimes) {
    EXPECT_EQ(display_date(utc_date(0)), "Jan 01, 1970");
    // 2021-01-02T23:59:59Z
    EXPECT_EQ(display_date(utc_date(1609631999)), "Jan 02, 2021");
}

TEST(DisplayDateTime, TwelveHourClockInTheWrittenOffset) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"2025-03-05T14:07:09.5+00:00", "Mar 05, 2025 at 02:07 PM"},
        {"2025-03-05T00:30:00Z", "Mar 05, 2025 at 12:30 AM"},
        {"2025-03-05T12:00:00Z", "Mar 05, 2025 at 12:00 PM"},
        {"2025-12-31T23:59:00-05:00", "Dec 31, 2025 at 11:59 PM"},  // not moved to UTC
        {"2025-03-05 14:07", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals covers both outcomes: a refused text must equal nullopt, not an empty
    // string.
    for (const auto& [text, shown] : cases) EXPECT_EQ(rfc3339_display_date_time(text), shown) << text;
    EXPECT_EQ(utc_display_date_time(1609631999), "Jan 02, 2021 at 11:59 PM");
}

TEST(DisplayDuration, RoundsHalvesAwayFromZero) {
    const std::pair<double, const char*> cases[] = {
        {0, "00:00"},    {-3, "00:00"},      {std::nan(""), "00:00"}, {0.5, "00:01"},
        {59.4, "00:59"}, {59.5, "01:00"},    {3599.4, "59:59"},      {3599.5, "1:00:00"},
        {3725, "1:02:05"}, {360000, "100:00:00"},
    };
    // The pairs 59.4 and 59.5, and 3599.4 and 3599.5, show that rounding happens before the split
    // into fields: the second of each carries into the next unit.
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(display_duration(seconds), text) << seconds;
}

}  // namespace
}  // namespace qv
