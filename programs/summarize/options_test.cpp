/*
 * Hands argument lists straight to parse_options and looks at the result, so no program runs and
 * the paths need not exist. Accepted lists are compared field by field, while refused ones need
 * only fail, whatever their message.
 */
#include "programs/summarize/options.h"

#include <gtest/gtest.h>

namespace qv::summarize {
namespace {

TEST(SummarizeOptions, ReadsWhatTheHostPassesInAnyOrder) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> language;
        bool detailed;
    };
    const Case cases[] = {
        {{"/t/transcript.txt", "--output", "/t/summary.txt", "--qwen-small", "--detailed"}, std::nullopt, true},
        {{"/t/transcript.txt", "--output", "/t/summary.txt", "--qwen-small", "--detailed", "--language", "de", "--cpu"},
         "de", true},
        {{"--output", "/t/summary.txt", "/t/transcript.txt"}, std::nullopt, false},
        // "auto" and an empty code mean no language was chosen.
        {{"/t/transcript.txt", "--output", "/t/summary.txt", "--language", "auto"}, std::nullopt, false},
        {{"/t/transcript.txt", "--output", "/t/summary.txt", "--language", ""}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto options = parse_options(c.args);
        // Stops here on a failure, since the lines below read the options out of the result.
        ASSERT_TRUE(options.ok()) << options.error();
        EXPECT_EQ(options->transcript, "/t/transcript.txt");
        EXPECT_EQ(options->output, "/t/summary.txt");
        EXPECT_EQ(options->language, c.language);
        EXPECT_EQ(options->detailed, c.detailed);
    }
}

TEST(SummarizeOptions, RefusesWhatDoesNotRead) {
    // In order: nothing at all, no --output, no transcript, --output without its value, two
    // transcripts, an unknown option, a thread count below 1, and a count with a letter after it.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/t/transcript.txt"},
        {"--output", "/t/summary.txt"},
        {"/t/transcript.txt", "--output"},
        {"/t/a.txt", "/t/b.txt", "--output", "/t/summary.txt"},
        {"/t/transcript.txt", "--output", "/t/summary.txt", "--gpu"},
        {"/t/transcript.txt", "--output", "/t/summary.txt", "--threads", "0"},
        {"/t/transcript.txt", "--output", "/t/summary.txt", "--threads", "4x"},
    };
    // EXPECT rather than ASSERT lets the remaining lists run after one fails, and the printed
    // arguments tell which it was.
    for (const auto& args : cases)
        EXPECT_FALSE(parse_options(args).ok()) << ::testing::PrintToString(args);
}

TEST(SummarizeOptions, TakesAModelFileAndThreadCount) {
    auto options = parse_options({"/t/transcript.txt", "--output", "/t/s.txt", "--model", "/m/q.gguf", "--threads", "3"});
    ASSERT_TRUE(options.ok()) << options.error();
    // Comparing the optional with a plain value also fails when the option was never stored.
    EXPECT_EQ(options->model, "/m/q.gguf");
    EXPECT_EQ(options->threads, 3u);
}

}  // namespace
}  // namespace qv::summarize
