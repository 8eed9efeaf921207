/*
 * Pins the exact text of the transcript file, since a reader parses it line by line. Times are
 * checked through clock_text alone first, then whole documents from format_transcript are
 * compared, with and without speakers and with no segments.
 */
#include "programs/main/transcript_text.h"

#include <gtest/gtest.h>

namespace qv::speech {
namespace {

// Fractions are cut, not rounded: 3725.5 is 1 hour, 2 minutes and 5.5 seconds and gives 01:02:05.
// Hours may grow past two digits, and a negative time counts as zero.
TEST(TranscriptText, ClockText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0, "00:00:00"}, {59.99, "00:00:59"}, {65, "00:01:05"}, {3725.5, "01:02:05"}, {360000, "100:00:00"}, {-3, "00:00:00"}};
    for (const auto& [s, text] : cases) EXPECT_EQ(clock_text(s), text) << s;
}

// The same labelled segments go through both headers: their speaker names appear just when
// header.speakers is set. The line break in "Two\nlines" must become a space.
TEST(TranscriptText, HeaderRuleAndSegmentLines) {
    const std::string rule = std::string(60, '=');
    std::vector<Segment> segments = {{0.0, 2.0, "Hello there.", {}, "SPEAKER_1"},
                                     {65.4, 70.0, "Two\nlines", {}, "SPEAKER_2"},
                                     {4530.0, 4531.0, "Late.", {}, "SPEAKER_1"}};

    TranscriptHeader plain{"talk.mp3", "en", 4531.2, std::nullopt};
    EXPECT_EQ(format_transcript(plain, segments),
              "Audio File: talk.mp3\nLanguage: en\nDuration: 01:15:31\nSegments: 3\nSpeaker Detection: Disabled\n" + rule +
                  "\n\n[00:00:00]: Hello there.\n\n[00:01:05]: Two lines\n\n[01:15:30]: Late.\n\n");

    TranscriptHeader labelled{"talk.mp3", "de", 75, 2u};
    EXPECT_EQ(format_transcript(labelled, segments),
              "Audio File: talk.mp3\nLanguage: de\nDuration: 00:01:15\nSegments: 3\n"
              "Speaker Detection: Enabled (2 speakers)\n" +
                  rule +
                  "\n\nSPEAKER_1 [00:00:00]: Hello there.\n\nSPEAKER_2 [00:01:05]: Two lines\n\n"
                  "SPEAKER_1 [01:15:30]: Late.\n\n");
}

// A count of one takes the singular "speaker", and the rule with its blank line is written even
// when no segment follows.
TEST(TranscriptText, OneSpeakerAndNoSegments) {
    TranscriptHeader header{"a.wav", "fr", 1, 1u};
    EXPECT_EQ(format_transcript(header, {}), "Audio File: a.wav\nLanguage: fr\nDuration: 00:00:01\nSegments: 0\n"
                                             "Speaker Detection: Enabled (1 speaker)\n" +
                                                 std::string(60, '=') + "\n\n");
}

}  // namespace
}  // namespace qv::speech
