#pragma once
// The argument list of `main`. Transcripts:
//   main <audio> <transcript.txt> [--model M] [--language L] [--speakers N]
//        [--diarization-mode accurate|fast] [--no-diarization] [--all-cpu]
// Subtitles:
//   main <video> <subtitles.json> --subtitle-mode --no-diarization [--model M]
//        [--language L] [--max-words N] [--max-duration S] [--force-cpu]
// The first two arguments are positional, before any option is read.

#include <optional>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace qv::speech {

enum class DiarizationMode { fast, accurate };

struct MainOptions {
    std::string input;
    std::string output;
    std::string model = "base";
    std::optional<std::string> language;  // none: detect
    bool subtitle_mode = false;
    bool diarization = true;
    DiarizationMode diarization_mode = DiarizationMode::fast;
    std::optional<unsigned> speakers;  // only above 0
    unsigned max_words = 12;
    double max_duration = 3.5;
    bool cpu_only = false;  // --all-cpu / --force-cpu; this build runs on the CPU anyway
};

// "Usage: ..." for the error output.
std::string usage_text();

Result<MainOptions> parse_main_options(const std::vector<std::string>& args);

}  // namespace qv::speech
