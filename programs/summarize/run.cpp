/*
 * Runs the program from arguments to output file, with one exit code for each kind of failure. The
 * checks that cost little come first: arguments, model path and transcript are settled before the
 * model is loaded. The output is written last, so a failure before that leaves an earlier summary
 * as it was. Progress, errors and the closing figures go to err.
 */
#include "programs/summarize/run.h"

#include <chrono>
#include <cstdlib>

#include "host/core/atomic_file.h"
#include "programs/summarize/engine.h"
#include "programs/summarize/options.h"
#include "programs/summarize/summarizer.h"
#include "programs/summarize/transcript_input.h"

namespace qv::summarize {
namespace {

constexpr const char* usage =
    "usage: summarize TRANSCRIPT --output SUMMARY [--qwen-small] [--detailed] [--language CODE] [--cpu] "
    "[--model FILE] [--threads N]\n";

// The steps the host turns into progress: each its own line, at once.
void say(std::FILE* err, const std::string& line) {
    std::fprintf(err, "%s\n", line.c_str());
    // Without the flush a buffered stream could hold the steps back until the end, when they are
    // no use as progress.
    std::fflush(err);
}

// Returns the code it was given, so a caller can report and leave in one statement.
int fail(std::FILE* err, int code, const std::string& message) {
    say(err, "Error: " + message);
    return code;
}

size_t word_count(const std::vector<std::string>& lines) {
    size_t count = 0;
    for (const auto& line : lines) {
        bool in_word = false;
        for (char c : line) {
            bool space = c == ' ' || c == '\t';
            // Adds one where a word starts, that is at a non-space after a space or at the start
            // of a line: "a  b" gives 2.
            count += !space && !in_word;
            in_word = !space;
        }
    }
    return count;
}

double per_second(size_t count, std::chrono::duration<double> time) {
    // No time measured gives 0.0 instead of a division by zero.
    return time.count() > 0 ? double(count) / time.count() : 0.0;
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    // getenv gives null for an unset variable, which must not reach std::string. Unset and empty
    // thus look the same to callers.
    return value ? value : "";
}

}  // namespace

int run_summarize(const std::vector<std::string>& args, std::FILE* err) {
    auto started = std::chrono::steady_clock::now();
    auto options = parse_options(args);
    if (!options) {
        // Argument errors bypass fail: they carry the program's name and the usage text in place
        // of "Error: ".
        std::fprintf(err, "summarize: %s\n%s", options.error().c_str(), usage);
        return 2;
    }
    // The option wins over the environment even when it is empty, so --model "" ends with code 3.
    std::string model = options->model.value_or(env_text("QUORVANE_SUMMARY_MODEL"));
    if (model.empty())
        return fail(err, 3, "no summary model given (QUORVANE_SUMMARY_MODEL or --model)");

    auto text = read_file(options->transcript);
    if (!text)
        return fail(err, 4, "cannot read the transcript " + options->transcript + ": " + text.error());
    SummaryRequest request;
    request.lines = transcript_lines(*text);
    request.language = options->language;
    request.detailed = options->detailed;
    if (request.lines.empty())
        return fail(err, 4, "the transcript " + options->transcript + " holds no text to summarise");

    say(err, "Loading model: " + model);
    EngineSettings settings;
    settings.threads = options->threads.value_or(default_threads());
    if (std::string trace = env_text("QUORVANE_SUMMARY_TRACE"); !trace.empty())
        settings.trace = trace;
    auto engine = Engine::load(model, settings);
    if (!engine)
        return fail(err, 3, engine.error());

    say(err, "Summarizing: " + options->transcript + " (" + std::to_string(word_count(request.lines)) + " words)");
    auto summary = write_summary(**engine, request, [&](const std::string& line) { say(err, line); });
    if (!summary)
        return fail(err, 5, "summarising failed: " + summary.error());

    say(err, "Writing summary: " + options->output);
    if (auto written = write_file_atomic(options->output, *summary); !written)
        return fail(err, 6, "cannot write " + options->output + ": " + written.error());

    const auto& stats = (*engine)->stats();
    // Counted from the first line of the run, so it includes loading the model and writing the
    // file, unlike the two token rates.
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    std::fprintf(err, "Done in %.1f s: prompt %zu tokens at %.1f tokens/s, generated %zu tokens at %.1f tokens/s\n",
                 wall.count(), stats.prompt_tokens, per_second(stats.prompt_tokens, stats.prompt_time),
                 stats.generated_tokens, per_second(stats.generated_tokens, stats.generate_time));
    return 0;
}

}  // namespace qv::summarize
