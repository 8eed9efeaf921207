// The built summarize program over random qwen2 models made at setup: it
// loads, summarises short and long transcripts, and always writes a file the
// transcript view can read; broken inputs end with a clear error and code.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "host/core/utf8.h"
#include "programs/common/child.h"
#include "programs/testing/fixtures.h"
#include "programs/testing/tiny_llm.h"

namespace {

namespace fs = std::filesystem;
using qv::testing::slurp;
using qv::testing::TempDir;

// The code stays -1 when the program gave none; that is none of its own exit codes.
struct Run {
    int code = -1;
    std::string err;
};

// Runs the built program to its end. A failed start puts the reason in err, so a test that prints
// err on failure shows it.
Run summarize(const std::vector<std::string>& args) {
    auto child = qv::programs::Child::start(QV_SUMMARIZE_PROGRAM, args);
    if (!child)
        return {-1, child.error()};
    std::string ignored;
    // Standard output is read but dropped, since the tests look at error output and files.
    auto code = child->communicate([&](std::string_view out) { ignored += out; });
    return {code ? *code : -1, child->error_output()};
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string trim(std::string text) {
    // Takes unsigned char because isspace is undefined for negative values, which bytes of UTF-8
    // text can be as plain char.
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    size_t first = 0;
    while (first < text.size() && space(text[first]))
        ++first;
    return text.substr(first);
}

bool is_heading(const std::string& line) {
    // The whole line has to match, so "SUMMARY: text" on one line is no heading. Case and the
    // spacing between the words do not matter.
    static const std::regex heading(R"(^\s*(MAIN\s*TOPIC|KEY\s*TAKEAWAYS|TOPICS\s*DISCUSSED|SUMMARY)\s*:?\s*$)",
                                    std::regex::icase);
    return std::regex_match(line, heading);
}

// What the transcript view shows of a summary file: the lines after the
// first "SUMMARY" that ends a line, headings left out, joined.
std::string shown_paragraph(std::string text) {
    std::erase(text, '*');
    std::smatch found;
    // The \s* may run over blank lines up to the last line break before text, so what follows
    // starts at the paragraph.
    static const std::regex summary(R"(SUMMARY:?\s*\n)", std::regex::icase);
    if (!std::regex_search(text, found, summary))
        return "";
    std::istringstream lines(found.suffix().str());
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (trim(line).empty() || is_heading(line))
            continue;
        out += (out.empty() ? "" : " ") + line;
    }
    return trim(out);
}

// A transcript as the program gets it: a header block closed by a rule of "=", then turns of 16
// words by two speakers in alternation. The same count of turns gives the same text on each run.
std::string transcript(int turns) {
    const char* words[] = {"the", "team", "reviewed", "budget", "and", "schedule", "for", "release", "testing",
                           "starts", "earlier", "design", "review", "moves", "next", "week", "costs", "rose"};
    std::string out = "Audio File: meeting.wav\nLanguage: en\nDuration: 00:30:00\nSegments: 2\n"
                      "Speaker Detection: Enabled (2 speakers)\n" + std::string(60, '=') + "\n\n";
    unsigned state = 7;
    for (int i = 0; i < turns; ++i) {
        out += "SPEAKER_" + std::to_string(i % 2 + 1) + " [00:" + std::to_string(10 + i % 50) + ":00]:";
        for (int w = 0; w < 16; ++w) {
            // A small random generator with a fixed start. Unsigned arithmetic wraps by
            // definition, and the upper bits are used because the low ones repeat after a few
            // steps.
            state = state * 1103515245u + 12345u;
            out += " " + std::string(words[(state >> 16) % std::size(words)]);
        }
        out += ".\n\n";
    }
    return out;
}

class SummarizeProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QV_ENGINE_THREADS", "1", 1);  // suites run side by side
        models_ = new TempDir();
        // The seeds change the random weights and nothing else in the spec, giving five models
        // that write different text.
        for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
            auto spec = qv::testing::tiny_llm_spec();
            spec.seed = seed;
            ASSERT_TRUE(qv::testing::write_llm_gguf(model(seed), spec).ok());
        }
    }
    // The models are shared by the suite and go with their directory after the last test.
    static void TearDownTestSuite() { delete models_; }
    static fs::path model(uint32_t seed = 1) { return *models_ / ("tiny-" + std::to_string(seed) + ".gguf"); }

    // The paths lie in the directory of the running test, so tests share models but never
    // transcripts or summaries.
    std::vector<std::string> args(const std::string& model_file, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> out = {(dir / "transcript.txt").string(), "--output", (dir / "summary.txt").string(),
                                        "--qwen-small", "--model", model_file};
        out.insert(out.end(), extra.begin(), extra.end());
        return out;
    }

    TempDir dir;
    static inline TempDir* models_ = nullptr;
};

TEST_F(SummarizeProgram, ALongTranscriptRunsInChunksAndGivesEverySection) {
    // 60 turns of 16 words make 960 words, which must be more than the tiny model can take in one
    // prompt for the chunk count below to exceed 1.
    write(dir / "transcript.txt", transcript(60));
    auto run = summarize(args(model().string(), {"--detailed", "--language", "de", "--cpu"}));
    ASSERT_EQ(run.code, 0) << run.err;

    // The steps the host reads as progress, in this order.
    auto at = [&](const std::string& text) { return run.err.find(text); };
    ASSERT_NE(at("Loading model"), std::string::npos) << run.err;
    ASSERT_NE(at("Summarizing:"), std::string::npos) << run.err;
    EXPECT_LT(at("Loading model"), at("Summarizing:"));
    std::smatch chunks;
    ASSERT_TRUE(std::regex_search(run.err, chunks, std::regex(R"(Processing chunk 1/(\d+))"))) << run.err;
    // The captured group is the total after the slash, known from the first chunk on.
    EXPECT_GT(std::stoi(chunks[1]), 1) << run.err;
    EXPECT_LT(at("Summarizing:"), at("Processing chunk 1/"));

    std::string summary = slurp(dir / "summary.txt");
    EXPECT_TRUE(qv::is_valid_utf8(summary));
    size_t last = 0;
    // The first heading has no line break before it because it opens the file. The "- " after the
    // two list headings demands that a point follows at once.
    for (const char* heading : {"MAIN TOPIC:\n", "\nKEY TAKEAWAYS:\n- ", "\nTOPICS DISCUSSED:\n- ", "\nSUMMARY:\n"}) {
        size_t found = summary.find(heading);
        ASSERT_NE(found, std::string::npos) << heading << " missing from\n" << summary;
        // Each search starts at the beginning of the text, so comparing with the previous position
        // is what proves the order.
        EXPECT_GE(found, last) << summary;
        last = found;
    }
    EXPECT_FALSE(shown_paragraph(summary).empty()) << summary;
}

// Random weights write nonsense, so a well-formed file here comes from the grammar and the closing
// of sections, not from a model that follows instructions.
TEST_F(SummarizeProgram, AnyRandomModelWritesAFileTheViewCanRead) {
    write(dir / "transcript.txt", transcript(6));
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
        auto run = summarize(args(model(seed).string()));
        ASSERT_EQ(run.code, 0) << run.err;
        // 96 words fit into the context whole, so the summary is made straight from the transcript
        // without notes.
        EXPECT_NE(run.err.find("Processing chunk 1/1"), std::string::npos) << run.err;
        std::string summary = slurp(dir / "summary.txt");
        EXPECT_TRUE(qv::is_valid_utf8(summary)) << seed;
        EXPECT_EQ(summary.find('*'), std::string::npos) << summary;
        // This section belongs to --detailed, which is not passed here.
        EXPECT_EQ(summary.find("TOPICS DISCUSSED"), std::string::npos) << summary;
        EXPECT_TRUE(summary.starts_with("MAIN TOPIC:\n")) << summary;
        EXPECT_FALSE(shown_paragraph(summary).empty()) << "seed " << seed << ":\n" << summary;
    }
}

TEST_F(SummarizeProgram, ReplacesAnEarlierSummaryThroughANewFile) {
    write(dir / "transcript.txt", transcript(4));
    write(dir / "summary.txt", "old summary");
    struct stat before {};
    ASSERT_EQ(::stat((dir / "summary.txt").c_str(), &before), 0);
    auto run = summarize(args(model().string()));
    ASSERT_EQ(run.code, 0) << run.err;
    struct stat after {};
    ASSERT_EQ(::stat((dir / "summary.txt").c_str(), &after), 0);
    // Another inode number means the name now belongs to a new file; writing into the old one
    // would have kept the number.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_NE(slurp(dir / "summary.txt"), "old summary");
    // No temporary file is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    // The transcript and the summary, nothing else.
    EXPECT_EQ(entries, 2u);
}

TEST_F(SummarizeProgram, BrokenInputsEndWithAClearErrorAndLeaveTheSummaryAlone) {
    std::string model_bytes = slurp(model());
    // Half a model has a readable start but lacks data, while the 64 bytes further down break off
    // near the beginning.
    write(dir / "truncated.gguf", model_bytes.substr(0, model_bytes.size() / 2));
    write(dir / "garbage.gguf", std::string(4096, 'x'));
    write(dir / "header-only.gguf", model_bytes.substr(0, 64));
    struct Case {
        std::string name;
        std::string transcript;
        std::string model;
        int code;
        std::string says;
    };
    // Each case breaks one input and keeps the other usable. The model cases need real text,
    // because the transcript is read first and an empty one would end with code 4 before the model
    // is opened.
    const Case cases[] = {
        {"truncated model", transcript(3), (dir / "truncated.gguf").string(), 3, "could not be read"},
        {"not a model", transcript(3), (dir / "garbage.gguf").string(), 3, "could not be read"},
        {"cut after the header", transcript(3), (dir / "header-only.gguf").string(), 3, "could not be read"},
        {"missing model", transcript(3), (dir / "none.gguf").string(), 3, "does not exist"},
        {"empty transcript", "Audio File: a.wav\n=====\n\n", model().string(), 4, "holds no text"},
    };
    for (const auto& c : cases) {
        write(dir / "transcript.txt", c.transcript);
        // Written anew for each case, so the comparison at the end speaks for this run alone.
        write(dir / "summary.txt", "earlier summary");
        auto run = summarize(args(c.model));
        EXPECT_EQ(run.code, c.code) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find("Error: "), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ(slurp(dir / "summary.txt"), "earlier summary") << c.name;
    }
}

TEST_F(SummarizeProgram, RefusesArgumentsItDoesNotKnow) {
    write(dir / "transcript.txt", transcript(2));
    // The list ends where the value of --output should be, which counts as an argument error and
    // brings up the usage text.
    auto run = summarize({(dir / "transcript.txt").string(), "--output"});
    EXPECT_EQ(run.code, 2);
    EXPECT_NE(run.err.find("usage: summarize"), std::string::npos) << run.err;
    // Arguments and model are in order here, so the missing transcript alone decides the code.
    run = summarize({(dir / "missing.txt").string(), "--output", (dir / "s.txt").string(), "--model",
                     model().string()});
    EXPECT_EQ(run.code, 4) << run.err;
    EXPECT_FALSE(fs::exists(dir / "s.txt"));
}

}  // namespace
