/*
 * Checks marker reading at three levels: single lines, raw chunks passed through LineSplitter as a
 * reader would receive them, and the JSON payloads built from markers. Markers are rendered to
 * short strings, so a table of lines can be compared with plain text. The last test covers the
 * number parser directly, including its error messages.
 */
#include "host/backend/output_markers.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv {
namespace {

// Seconds go through the JSON writer, so a whole number appears with its fraction, as in "duration
// 100.0".
std::string show(const std::optional<OutputMarker>& marker) {
    if (!marker)
        return "none";
    if (const auto* p = std::get_if<ProgressMarker>(&*marker))
        return "progress " + std::to_string(p->percent) + " [" + p->message + "]";
    const auto& d = std::get<DurationMarker>(*marker);
    return d.seconds ? "duration " + Json(*d.seconds).dump() : "duration null";
}

TEST(OutputMarkers, ReadsProgressAndDurationLines) {
    struct Case {
        std::string line;
        OutputStream stream;
        std::string expect;
    };
    const auto out = OutputStream::Stdout;
    const auto err = OutputStream::Stderr;
    // Most rows sit at an edge of the grammar: signs, blanks, an empty message, the largest
    // uint32_t and the value after it, half-written numbers and bytes that are not UTF-8. The same
    // duration form is accepted on standard output and refused on standard error.
    const Case cases[] = {
        {"PROGRESS:42:Loading model: large", out, "progress 42 [Loading model: large]"},
        {"PROGRESS:42", out, "none"},
        {"PROGRESS:abc:x", out, "none"},
        {"PROGRESS:+7:x", out, "progress 7 [x]"},
        {"PROGRESS:-1:x", out, "none"},
        {"PROGRESS:+:x", out, "none"},
        {"PROGRESS: 5:x", out, "none"},
        {"PROGRESS:5 :x", out, "none"},
        {"PROGRESS:007:", out, "progress 7 []"},
        {"PROGRESS:4294967295:max", out, "progress 4294967295 [max]"},
        {"PROGRESS:4294967296:over", out, "none"},
        {"PROGRESS:150:not clamped", out, "progress 150 [not clamped]"},
        {"progress:5:x", out, "none"},
        {" PROGRESS:5:x", out, "none"},
        {"PROGRESS:", out, "none"},
        {"PROGRESS:9:on stderr too", err, "progress 9 [on stderr too]"},
        {"DURATION:123.45", out, "duration 123.45"},
        {"DURATION: 12", out, "none"},
        {"DURATION:12 ", out, "none"},
        {"DURATION:inf", out, "duration null"},
        {"DURATION:-Infinity", out, "duration null"},
        {"DURATION:NaN", out, "duration null"},
        {"DURATION:+1e2", out, "duration 100.0"},
        {"DURATION:.5", out, "duration 0.5"},
        {"DURATION:5.", out, "duration 5.0"},
        {"DURATION:.", out, "none"},
        {"DURATION:1e", out, "none"},
        {"DURATION:0x10", out, "none"},
        {"DURATION:1,5", out, "none"},
        {"DURATION:1:2", out, "none"},
        {"DURATION:", out, "none"},
        {"DURATION:12", err, "none"},
        {"PROGRESS:5:caf\xc3\xa9", out, "progress 5 [caf\xc3\xa9]"},
        {"PROGRESS:5:bad \xff byte", out, "none"},
        {"DURATION:3\xff", out, "none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(show(read_output_marker(c.line, c.stream)), c.expect) << c.line;
}

// What a reader thread hears: raw chunks, split into lines, then markers.
std::vector<std::string> markers_of(const std::vector<std::string>& chunks, size_t max_line = 64) {
    std::vector<std::string> seen;
    LineSplitter splitter([&](std::string_view line) {
        auto marker = read_output_marker(line, OutputStream::Stdout);
        if (marker)
            seen.push_back(show(marker));
    }, max_line);
    for (const auto& chunk : chunks)
        splitter.feed(chunk);
    // Delivers a last line that has no newline; without this call "PROGRESS:99:last" below would
    // be lost.
    splitter.finish();
    return seen;
}

TEST(OutputMarkers, SurviveTheWireFormat) {
    using ::testing::ElementsAre;
    // The splitter has to drop the carriage return, since "2.5\r" would not read as a number.
    EXPECT_THAT(markers_of({"PROGRESS:10:a\r\nDURATION:2.5\r\n"}), ElementsAre("progress 10 [a]", "duration 2.5"));
    // Chunk borders fall inside the keyword, the message and the line end, so a line must be held
    // back until its newline arrives.
    EXPECT_THAT(markers_of({"PROGRE", "SS:10:spl", "it\nDURA", "TION:1", "\n"}),
                ElementsAre("progress 10 [split]", "duration 1.0"));
    // The unreadable line is skipped alone and does not disturb the one after it.
    EXPECT_THAT(markers_of({"PROGRESS:1:\xff\nPROGRESS:2:ok\n"}), ElementsAre("progress 2 [ok]"));
    EXPECT_THAT(markers_of({"log line\nPROGRESS:99:last"}), ElementsAre("progress 99 [last]"));
    // An overlong line is cut; the line after it still reads.
    std::string longline = "PROGRESS:3:" + std::string(100, 'm') + "\nPROGRESS:4:next\n";
    // With a cap of 20 bytes, "PROGRESS:3:" takes 11 and leaves room for nine of the hundred
    // letters.
    auto got = markers_of({longline}, 20);
    EXPECT_THAT(got, ElementsAre("progress 3 [mmmmmmmmm]", "progress 4 [next]"));
    // A cap that lands inside a character does not make the line unreadable.
    EXPECT_THAT(markers_of({"PROGRESS:5:ab\xc3\xa9z\n"}, 14), ElementsAre("progress 5 [ab]"));
}

TEST(OutputMarkers, PayloadsHaveAscendingKeys) {
    // Comparing the dumped text also pins the order of the keys, which comparing parsed objects
    // might not.
    EXPECT_EQ(progress_payload({42, "Loading"}).dump(), R"({"message":"Loading","progress":42})");
    EXPECT_EQ(duration_payload({123.45}).dump(), R"({"duration":123.45})");
    EXPECT_EQ(duration_payload({std::nullopt}).dump(), R"({"duration":null})");
}

TEST(ParseFloatText, NamesWhyItFailed) {
    EXPECT_EQ(parse_float_text("").error(), "cannot parse float from empty string");
    EXPECT_EQ(parse_float_text("N/A").error(), "invalid float literal");
    // A sign with no digits after it is an invalid literal, not an empty string.
    EXPECT_EQ(parse_float_text("-").error(), "invalid float literal");
    EXPECT_DOUBLE_EQ(*parse_float_text("-2.5E-1"), -0.25);
    // The text is well formed but exceeds the range of a double, so it succeeds as infinity; a
    // duration line with this value would give a null payload.
    EXPECT_TRUE(std::isinf(*parse_float_text("1e400")));
}

}  // namespace
}  // namespace qv
