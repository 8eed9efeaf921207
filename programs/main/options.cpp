/*
 * Turns the argument list into a MainOptions, or into the first error met. The two paths are taken
 * by position; a single loop then walks the options, and those with a value pull it through a
 * lambda that moves the loop index on. Numbers go through two strict readers that refuse trailing
 * text. Whether the model and language exist is not checked here; run_main does that afterwards.
 */
#include "programs/main/options.h"

#include <charconv>
#include <cmath>

#include "host/core/utf8.h"

namespace qv::speech {
namespace {

Result<unsigned> read_count(std::string_view flag, std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so end must reach the end of the
    // text: "2x" reads 2 and is refused. An unsigned target takes no minus sign, so "-1" fails,
    // and a number too large for unsigned sets ec.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return error("Invalid value for " + std::string(flag) + ": " + std::string(text));
    return value;
}

Result<double> read_seconds(std::string_view flag, std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "nan" and "inf" as numbers, hence the isfinite test.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return error("Invalid value for " + std::string(flag) + ": " + std::string(text));
    return value;
}

}  // namespace

std::string usage_text() {
    return "Usage: main <audio> <transcript.txt> [--model M] [--language L] [--speakers N]\n"
           "            [--diarization-mode accurate|fast] [--no-diarization] [--all-cpu]\n"
           "       main <video> <subtitles.json> --subtitle-mode --no-diarization [--model M]\n"
           "            [--language L] [--max-words N] [--max-duration S] [--force-cpu]";
}

Result<MainOptions> parse_main_options(const std::vector<std::string>& args) {
    if (args.size() < 2) return error("Expected an input file and an output file");
    MainOptions opts;
    opts.input = args[0];
    opts.output = args[1];
    if (opts.input.empty() || opts.output.empty()) return error("Input and output paths must not be empty");

    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& flag = args[i];
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size()) return error("Missing value for " + flag);
            // Advancing i makes the loop step over the value. flag is a reference bound before
            // this, so it still names the option in later errors.
            return args[++i];
        };
        if (flag == "--model") {
            opts.model = TRY(value());
        } else if (flag == "--language") {
            auto lang = ascii_lower(TRY(value()));
            // Lower-casing comes first, so "Auto" matches too. The reset lets a later "auto" undo
            // an earlier language.
            if (lang == "auto" || lang.empty()) opts.language.reset();
            else opts.language = lang;
        } else if (flag == "--speakers") {
            const unsigned n = TRY(read_count(flag, TRY(value())));
            // 0 is accepted but not stored; with no count, label_speakers settles the number by
            // distance.
            if (n > 0) opts.speakers = n;
        } else if (flag == "--diarization-mode") {
            const auto mode = TRY(value());
            if (mode == "accurate") opts.diarization_mode = DiarizationMode::accurate;
            else if (mode == "fast") opts.diarization_mode = DiarizationMode::fast;
            else return error("Unknown diarization mode: " + mode);
        } else if (flag == "--no-diarization") {
            opts.diarization = false;
        } else if (flag == "--subtitle-mode") {
            opts.subtitle_mode = true;
        } else if (flag == "--max-words") {
            opts.max_words = TRY(read_count(flag, TRY(value())));
            if (opts.max_words == 0) return error("Invalid value for --max-words: 0");
        } else if (flag == "--max-duration") {
            opts.max_duration = TRY(read_seconds(flag, TRY(value())));
        } else if (flag == "--all-cpu" || flag == "--force-cpu") {
            opts.cpu_only = true;
        } else if (flag == "--hf-token") {
            // Older hosts pass the model-hub token here; speaker separation
            // needs none, so it is dropped unread.
            TRY(value());
        } else {
            return error("Unknown option: " + flag);
        }
    }
    // Subtitles carry no speaker labels.
    if (opts.subtitle_mode) opts.diarization = false;
    return opts;
}

}  // namespace qv::speech
