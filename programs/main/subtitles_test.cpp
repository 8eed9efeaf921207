/*
 * Checks how timed words are grouped into subtitle cues and how the cues are written as JSON. The
 * cue tests build segments with seg, run them through cut_cues and compare the flat text that show
 * makes of the result, so times, text and cue order are checked in one string comparison. The JSON
 * test compares the output byte for byte, indentation and final newline included.
 */
#include "programs/main/subtitles.h"

#include <gtest/gtest.h>

namespace qv::speech {
namespace {

// The segment text is the words joined as they stand, leading spaces included. The loop reads
// s.words because words has already been moved from.
Segment seg(double start, double end, std::vector<Word> words) {
    Segment s{start, end, "", std::move(words), ""};
    for (const auto& w : s.words) s.text += w.text;
    return s;
}

// std::to_string writes six decimals and the first four characters are kept, so 2.5 shows as
// "2.50" and 10 as "10.0". Further digits are cut off, not rounded.
std::string show(const std::vector<Cue>& cues) {
    std::string out;
    for (const auto& c : cues) out += std::to_string(c.start).substr(0, 4) + "-" + std::to_string(c.end).substr(0, 4) + " " + c.text + "|";
    return out;
}

// With a limit of 2.5 seconds, adding " three" would stretch the first cue to 0-3, so it closes
// after " two" at 2.00. A limit of 2.0 gives the same cut, because a cue of exactly 2 seconds is
// still allowed.
TEST(SubtitleCues, CutAtWordAndDurationLimits) {
    const auto five = seg(0, 5, {{" one", 0, 1}, {" two", 1, 2}, {" three", 2, 3}, {" four", 3, 4}, {" five", 4, 5}});
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        unsigned max_words;
        double max_duration;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"word limit", {five}, 2, 10, "0.00-2.00 one two|2.00-4.00 three four|4.00-5.00 five|"},
        {"duration limit", {five}, 12, 2.5, "0.00-2.00 one two|2.00-4.00 three four|4.00-5.00 five|"},
        {"exactly at the duration limit stays", {five}, 12, 2.0, "0.00-2.00 one two|2.00-4.00 three four|4.00-5.00 five|"},
        {"everything fits", {five}, 12, 3.5 + 2, "0.00-5.00 one two three four five|"},
        {"a word longer than the limit stands alone", {seg(0, 9, {{" long", 0, 6}, {" short", 6, 7}})}, 12, 3.5,
         "0.00-6.00 long|6.00-7.00 short|"},
        {"never across segments", {seg(0, 1, {{" a", 0, 1}}), seg(1, 2, {{" b", 1, 2}})}, 12, 3.5,
         "0.00-1.00 a|1.00-2.00 b|"},
        {"blank words are skipped", {seg(0, 2, {{" ", 0, 1}, {" x", 1, 2}})}, 12, 3.5, "1.00-2.00 x|"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(cut_cues(c.segments, c.max_words, c.max_duration)), c.expected) << c.name;
}

// The two words are equally long, so the 4 seconds split evenly into 10-12 and 12-14; a limit of
// one word puts each in its own cue.
TEST(SubtitleCues, SegmentsWithoutWordTimesShareTheirTime) {
    Segment s{10, 14, "ab cd", {}, ""};  // four characters with the spaces: " ab" and " cd"
    EXPECT_EQ(show(cut_cues({s}, 1, 3.5)), "10.0-12.0 ab|12.0-14.0 cd|");
}

// An empty list still gives a valid document. The byte \xff is not valid UTF-8 and comes out as
// U+FFFD, the bytes ef bf bd, instead of making the output fail.
TEST(SubtitleJson, RecordLayout) {
    EXPECT_EQ(subtitle_json({}), "[]\n");
    EXPECT_EQ(subtitle_json({{2.0, 3.25, "Hi \"you\""}, {0.1, 0.3, "bad \xff byte"}}),
              "[\n"
              "  {\n    \"id\": \"1\",\n    \"start_time\": 2.0,\n    \"end_time\": 3.25,\n    \"text\": \"Hi \\\"you\\\"\"\n  },\n"
              "  {\n    \"id\": \"2\",\n    \"start_time\": 0.1,\n    \"end_time\": 0.3,\n    \"text\": \"bad \xef\xbf\xbd byte\"\n  }\n"
              "]\n");
}

}  // namespace
}  // namespace qv::speech
