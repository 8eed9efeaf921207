/*
 * Checks the cleaning and joining of transcript lines on small made-up files: header lines, both
 * bracket styles, lines without a speaker, broken bytes and files that hold no speech.
 */
#include "programs/summarize/transcript_input.h"

#include <gtest/gtest.h>

namespace qv::summarize {
namespace {

TEST(TranscriptLines, KeepsTheSpokenTextAsSpeakerTurns) {
    const std::string file =
        "Audio File: meeting.wav\n"
        "Language: en\n"
        "Duration: 00:10:00\n"
        "Segments: 4\n"
        "Speaker Detection: Enabled (2 speakers)\n"
        "============================================================\n\n"
        "Alice [00:00:00]: We start with the budget.\n\n"
        "Alice [00:00:04]: It is tight.\n\n"
        "Bob (0:00:09): I see.\n\n"
        "[00:00:12]: Applause.\n\n"
        "A note without a time mark [a side remark]\n";
    EXPECT_EQ(transcript_lines(file), (std::vector<std::string>{
                                          "Alice: We start with the budget. It is tight.",
                                          "Bob: I see.",
                                          "Applause.",
                                          "A note without a time mark [a side remark]",
                                      }));
}

TEST(TranscriptLines, CleansBytesThatAreNotText) {
    // The control byte between two spaces becomes a third space, the lone FF byte becomes U+FFFD
    // (EF BF BD), and the carriage return turns into a space that trimming removes. The second
    // mark has only blanks after it, so it adds no line.
    auto lines = transcript_lines("Alice [00:00:00]: caf\xC3\xA9 \x01 ok \xFF end\r\n\n[00:00:05]:   \n");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Alice: caf\xC3\xA9   ok \xEF\xBF\xBD end");
}

TEST(TranscriptLines, AHeaderAloneHoldsNothing) {
    EXPECT_TRUE(transcript_lines("Audio File: a.wav\nLanguage: en\n=====\n\n").empty());
    EXPECT_TRUE(transcript_lines("").empty());
}

}  // namespace
}  // namespace qv::summarize
