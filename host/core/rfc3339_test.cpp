/*
 * Pins down the text format, the parsed instants and the exact error texts with tables of cases,
 * then checks the two directions against each other. Many cases revolve around one instant,
 * 1740821415, so a difference in the text shows which rule is at work. The later tests format
 * instants and parse the result, including ones beyond the range the formatter writes unchanged.
 */
#include "host/core/rfc3339.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(FormatRfc3339, UsesTheFewestExactFractionDigitsAndAnExplicitOffset) {
    constexpr int64_t t = 1740821415;  // 2025-03-01T09:30:15Z
    // Trailing zeros go in groups of three: 100000000 ns prints as ".100", 123456700 needs nine
    // digits, and 1000000000 carries into second 16. The entries at 0 and -1 straddle the epoch,
    // where the rounding direction matters.
    struct Case {
        int64_t seconds;
        uint32_t nanos;
        const char* text;
    } cases[] = {
        {t, 0, "2025-03-01T09:30:15+00:00"},
        {t, 123000000, "2025-03-01T09:30:15.123+00:00"},
        {t, 100000000, "2025-03-01T09:30:15.100+00:00"},
        {t, 123456000, "2025-03-01T09:30:15.123456+00:00"},
        {t, 123456700, "2025-03-01T09:30:15.123456700+00:00"},
        {t, 1, "2025-03-01T09:30:15.000000001+00:00"},
        {t, 1000000000, "2025-03-01T09:30:16+00:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1, 0, "1969-12-31T23:59:59+00:00"},
        {951782400, 0, "2000-02-29T00:00:00+00:00"},
        {253402300799, 0, "9999-12-31T23:59:59+00:00"},
        {253402300799, 999999999, "9999-12-31T23:59:59.999999999+00:00"},
        {-62135596800, 0, "0001-01-01T00:00:00+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_rfc3339_utc(c.seconds, c.nanos), c.text) << c.seconds << " " << c.nanos;

    // 5000 ns is a whole number of microseconds, hence the six digits ".000005".
    auto point = std::chrono::system_clock::time_point(std::chrono::seconds(t) + std::chrono::nanoseconds(5000));
    EXPECT_EQ(format_rfc3339_utc(point), "2025-03-01T09:30:15.000005+00:00");
}

TEST(ParseRfc3339, ReadsValidTextsToTheirInstant) {
    // The offset is kept beside the instant: 04:00:15-05:30 is 09:30:15 UTC with offset -(5 * 3600
    // + 30 * 60) = -19800. The twelve-digit fraction is cut to nine, and second 60 lands on the
    // last nanosecond of second 59.
    struct Case {
        const char* text;
        int64_t seconds;
        uint32_t nanos;
        int32_t offset;
    } cases[] = {
        {"2025-03-01T09:30:15Z", 1740821415, 0, 0},
        {"2025-03-01t09:30:15z", 1740821415, 0, 0},
        {"2025-03-01 09:30:15+00:00", 1740821415, 0, 0},
        {"2025-03-01T11:30:15+02:00", 1740821415, 0, 7200},
        {"2025-03-01T04:00:15-05:30", 1740821415, 0, -19800},
        {"2025-03-01T09:30:15.5Z", 1740821415, 500000000, 0},
        {"2025-03-01T09:30:15.123456789123Z", 1740821415, 123456789, 0},
        {"2024-02-29T00:00:00Z", 1709164800, 0, 0},
        {"2016-12-31T23:59:60Z", 1483228799, 999999999, 0},
        {"0000-01-01T00:00:00Z", -62167219200, 0, 0},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        // Stops here on failure, as dereferencing a failed Result would throw.
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, (Rfc3339Time{c.seconds, c.nanos, c.offset})) << c.text;
    }
}

TEST(ParseRfc3339, DescribesEachKindOfFault) {
    // Grouped by the expected error. In "09:30:15 Z" the space sits where an offset sign is due,
    // so it is an invalid character; in "+0200" the missing colon is the fault. "2025-02-29" fails
    // since 2025 has no leap day, and 24:00:00 is not taken as midnight of the next day.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "premature end of input"},
        {"2025-03-01", "premature end of input"},
        {"2025-03-01T09:30:15", "premature end of input"},
        {"2025-03-01T09:30:15.", "premature end of input"},
        {"2025-03-01T09:30:15+02", "premature end of input"},
        {"tomorrow", "input contains invalid characters"},
        {"2025-3-01T09:30:15Z", "input contains invalid characters"},
        {"2025-03-01X09:30:15Z", "input contains invalid characters"},
        {"2025-03-01T09:30:15.Z", "input contains invalid characters"},
        {"2025-03-01T09:30:15+0200", "input contains invalid characters"},
        {"2025-03-01T09:30:15 Z", "input contains invalid characters"},
        {" 2025-03-01T09:30:15Z", "input contains invalid characters"},
        {"2025-03-01T09:30:15Z ", "trailing input"},
        {"2025-03-01T09:30:15+00:00Z", "trailing input"},
        {"2025-13-01T09:30:15Z", "input is out of range"},
        {"2025-00-01T09:30:15Z", "input is out of range"},
        {"2025-02-29T09:30:15Z", "input is out of range"},
        {"2025-04-31T09:30:15Z", "input is out of range"},
        {"2025-03-01T24:00:00Z", "input is out of range"},
        {"2025-03-01T09:60:15Z", "input is out of range"},
        {"2025-03-01T09:30:61Z", "input is out of range"},
        {"2025-03-01T09:30:15+24:00", "input is out of range"},
        {"2025-03-01T09:30:15+02:60", "input is out of range"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_rfc3339(c.text);
        // error() throws on a successful Result, so an unexpected success is shown as "(parsed)"
        // instead.
        EXPECT_EQ(parsed.ok() ? std::string("(parsed)") : parsed.error(), c.error) << '"' << c.text << '"';
    }
}

TEST(Rfc3339, FormattedTextsParseBackToTheSameInstant) {
    // -86401 is 1969-12-30T23:59:59, a negative instant that is not on a day boundary.
    for (int64_t seconds : {int64_t{0}, int64_t{-86401}, int64_t{1740821415}, int64_t{4102444800}})
        for (uint32_t nanos : {0u, 1u, 999999999u, 120000000u}) {
            auto text = format_rfc3339_utc(seconds, nanos);
            auto parsed = parse_rfc3339(text);
            ASSERT_TRUE(parsed.ok()) << text;
            EXPECT_EQ(parsed->unix_seconds, seconds) << text;
            EXPECT_EQ(parsed->nanos, nanos) << text;
        }
}

TEST(Rfc3339, InstantsOutsideFourDigitYearsAreWrittenAsTheNearestBound) {
    // Year 0 read with a positive offset lies in year -1; such instants used
    // to be written as "-0001-12-31…", which no reader takes back.
    auto year_zero = parse_rfc3339("0000-01-01T00:00:00+01:00");
    ASSERT_TRUE(year_zero.ok());
    // The first three fall below year 1 and lose their nanoseconds. The fourth is one second past
    // the upper bound, the fifth gets there by its carry, and the last would overflow if its carry
    // of 4 were added directly.
    struct Case {
        int64_t seconds;
        uint32_t nanos;
        const char* text;
    } cases[] = {
        {year_zero->unix_seconds, 0, "0001-01-01T00:00:00+00:00"},
        {-62135596801, 5, "0001-01-01T00:00:00+00:00"},
        {INT64_MIN, 999999999, "0001-01-01T00:00:00+00:00"},
        {253402300800, 0, "9999-12-31T23:59:59.999999999+00:00"},
        {253402300799, 1000000000, "9999-12-31T23:59:59.999999999+00:00"},
        {INT64_MAX, 4294967295u, "9999-12-31T23:59:59.999999999+00:00"},
    };
    for (const auto& c : cases) {
        auto text = format_rfc3339_utc(c.seconds, c.nanos);
        EXPECT_EQ(text, c.text) << c.seconds;
        // Each bound must itself be readable by the parser.
        EXPECT_TRUE(parse_rfc3339(text).ok()) << text;
    }
}

}  // namespace
}  // namespace qv
