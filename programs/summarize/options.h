#pragma once
// The arguments of summarize:
//   summarize TRANSCRIPT --output SUMMARY [--qwen-small] [--detailed]
//             [--language CODE] [--cpu] [--model FILE] [--threads N]
// --qwen-small names the one summary model there is; --cpu is accepted for
// the host's sake (the engine always runs on the processor). The model file
// comes from --model, else from QUORVANE_SUMMARY_MODEL, which the host sets
// to the file the model manager verified.

#include <optional>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace qv::summarize {

struct Options {
    std::string transcript;
    std::string output;
    bool detailed = false;
    std::optional<std::string> language;
    std::optional<std::string> model;
    std::optional<unsigned> threads;
};

// Errors name the argument that does not read.
Result<Options> parse_options(const std::vector<std::string>& args);

}  // namespace qv::summarize
