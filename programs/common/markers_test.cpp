/*
 * Checks the exact bytes the marker printer writes, by pointing it at a memory stream instead of
 * standard output. Each case gets a fresh printer, so no percentage carries over from one case to
 * the next.
 */
#include "programs/common/markers.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qv::programs {
namespace {

// Runs f against a Markers writing into memory and answers what it printed.
template <class F>
std::string printed(F f) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    {
        Markers m(out);
        f(m);
    }
    // Closing flushes the stream and settles buf and len, so they may be read only after this; the
    // buffer is then the caller's to free.
    std::fclose(out);
    std::string text(buf, len);
    std::free(buf);
    return text;
}

TEST(Markers, ProgressNeverGoesBackAndStaysOneLine) {
    struct Case {
        const char* name;
        std::vector<std::pair<unsigned, std::string>> calls;
        std::string expected;
    };
    // In the second case the percentage is held at 50 while the new message "b" is still printed,
    // so a lower value never drops a marker.
    const std::vector<Case> cases = {
        {"rising", {{0, "Starting"}, {40, "Loading model: base"}}, "PROGRESS:0:Starting\nPROGRESS:40:Loading model: base\n"},
        {"a lower value repeats the last", {{50, "a"}, {20, "b"}}, "PROGRESS:50:a\nPROGRESS:50:b\n"},
        {"capped at 100", {{250, "x"}}, "PROGRESS:100:x\n"},
        {"line breaks become spaces", {{1, "two\nlines\r"}}, "PROGRESS:1:two lines \n"},
        {"colons kept in the message", {{7, "Transcribing: 3 s"}}, "PROGRESS:7:Transcribing: 3 s\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printed([&](Markers& m) {
                      for (const auto& [p, msg] : c.calls) m.progress(p, msg);
                  }),
                  c.expected)
            << c.name;
    }
}

TEST(Markers, DurationIsTheShortestDecimal) {
    // Whole seconds carry no decimal point, and 0.1 must not show the digits of its binary
    // rounding.
    const std::vector<std::pair<double, std::string>> cases = {
        {4.0, "DURATION:4\n"}, {123.45, "DURATION:123.45\n"}, {0.1, "DURATION:0.1\n"}, {3600.5, "DURATION:3600.5\n"}};
    for (const auto& [seconds, expected] : cases)
        EXPECT_EQ(printed([&](Markers& m) { m.duration(seconds); }), expected) << seconds;
}

}  // namespace
}  // namespace qv::programs
