/*
 * Checks parse_main_options through two tables, one of argument lists it must accept and one of
 * lists it must refuse. Each accepted row carries its own check function, run on the parsed
 * options; each refused row carries the complete error text. A new option or a reworded error
 * therefore needs a matching row here. No file is opened: the paths are plain strings to the
 * parser.
 */
#include "programs/main/options.h"

#include <gtest/gtest.h>

namespace qv::speech {
namespace {

using Args = std::vector<std::string>;

TEST(MainOptions, ReadsWhatTheHostPasses) {
    struct Case {
        const char* name;
        Args args;
        // A plain function pointer is enough because the lambdas in the table capture nothing; one
        // with a capture would not convert.
        void (*check)(const MainOptions&);
    };
    const std::vector<Case> cases = {
        {"defaults", {"a.wav", "t.txt"},
         [](const MainOptions& o) {
             EXPECT_EQ(o.input, "a.wav");
             EXPECT_EQ(o.output, "t.txt");
             EXPECT_EQ(o.model, "base");
             EXPECT_FALSE(o.language);
             EXPECT_TRUE(o.diarization);
             EXPECT_EQ(o.diarization_mode, DiarizationMode::fast);
             EXPECT_FALSE(o.subtitle_mode);
             EXPECT_EQ(o.max_words, 12u);
             // 3.5 and 2.5 have exact binary forms, so comparing doubles with EXPECT_EQ holds
             // here.
             EXPECT_EQ(o.max_duration, 3.5);
         }},
        {"transcription options", {"a.wav", "t.txt", "--model", "small", "--language", "de", "--speakers", "3",
                                   "--diarization-mode", "accurate", "--all-cpu"},
         [](const MainOptions& o) {
             EXPECT_EQ(o.model, "small");
             // Comparing an optional with a plain value also fails when the optional is empty, so
             // no separate has-value check is needed.
             EXPECT_EQ(o.language, "de");
             EXPECT_EQ(o.speakers, 3u);
             EXPECT_EQ(o.diarization_mode, DiarizationMode::accurate);
             EXPECT_TRUE(o.cpu_only);
         }},
        {"paths that look like options stay positional", {"--model", "--language"},
         [](const MainOptions& o) {
             // With just two arguments the option loop, which starts at index 2, never runs, and
             // model keeps its default.
             EXPECT_EQ(o.input, "--model");
             EXPECT_EQ(o.output, "--language");
             EXPECT_EQ(o.model, "base");
         }},
        {"auto in any case means detection", {"a", "b", "--language", "Auto"},
         [](const MainOptions& o) { EXPECT_FALSE(o.language); }},
        {"language codes are lower-cased", {"a", "b", "--language", "EN"},
         [](const MainOptions& o) { EXPECT_EQ(o.language, "en"); }},
        {"zero speakers means unknown", {"a", "b", "--speakers", "0"},
         [](const MainOptions& o) { EXPECT_FALSE(o.speakers); }},
        {"no diarization", {"a", "b", "--no-diarization"}, [](const MainOptions& o) { EXPECT_FALSE(o.diarization); }},
        {"an old host's token is dropped", {"a", "b", "--hf-token", "secret", "--no-diarization"},
         [](const MainOptions& o) { EXPECT_FALSE(o.diarization); }},
        {"subtitle mode", {"v.mp4", "s.json", "--subtitle-mode", "--no-diarization", "--max-words", "5",
                           "--max-duration", "2.5", "--force-cpu"},
         [](const MainOptions& o) {
             EXPECT_TRUE(o.subtitle_mode);
             // This row passes --no-diarization itself; the later row without it shows that
             // subtitle mode alone turns speakers off.
             EXPECT_FALSE(o.diarization);
             EXPECT_EQ(o.max_words, 5u);
             EXPECT_EQ(o.max_duration, 2.5);
             EXPECT_TRUE(o.cpu_only);
         }},
        {"subtitles never carry speakers", {"v.mp4", "s.json", "--subtitle-mode"},
         [](const MainOptions& o) { EXPECT_FALSE(o.diarization); }},
        {"whole-number duration", {"v", "s", "--subtitle-mode", "--max-duration", "4"},
         [](const MainOptions& o) { EXPECT_EQ(o.max_duration, 4.0); }},
    };
    for (const auto& c : cases) {
        // Adds the row's name to a failure inside check, whose line number alone would not tell
        // which arguments were parsed.
        SCOPED_TRACE(c.name);
        auto parsed = parse_main_options(c.args);
        // ASSERT leaves the test at once, so *parsed is not read from an error; the rows after it
        // do not run.
        ASSERT_TRUE(parsed.ok()) << parsed.error();
        c.check(*parsed);
    }
}

TEST(MainOptions, RefusesWhatItCannotRead) {
    // The rows reach different checks: "-1" fails in from_chars, "2x" leaves text over, "nan"
    // parses but is not finite, and "0" for --max-words is read well and refused afterwards.
    const std::vector<std::pair<Args, std::string>> cases = {
        {{"a.wav"}, "Expected an input file and an output file"},
        {{"", "t.txt"}, "Input and output paths must not be empty"},
        {{"a", "b", "--model"}, "Missing value for --model"},
        {{"a", "b", "--speakers", "-1"}, "Invalid value for --speakers: -1"},
        {{"a", "b", "--speakers", "2x"}, "Invalid value for --speakers: 2x"},
        {{"a", "b", "--max-words", "0"}, "Invalid value for --max-words: 0"},
        {{"a", "b", "--max-duration", "0"}, "Invalid value for --max-duration: 0"},
        {{"a", "b", "--max-duration", "nan"}, "Invalid value for --max-duration: nan"},
        {{"a", "b", "--diarization-mode", "slow"}, "Unknown diarization mode: slow"},
        {{"a", "b", "--verbose"}, "Unknown option: --verbose"},
    };
    for (const auto& [args, text] : cases) {
        auto parsed = parse_main_options(args);
        // There is no row name here, so the expected text marks the row that was wrongly accepted.
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error(), text);
    }
}

}  // namespace
}  // namespace qv::speech
