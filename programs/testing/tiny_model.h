#pragma once
// Writes a tiny, valid ggml speech model whose greedy decoding is scripted:
// whatever the audio, every 30 s window decodes to the same segments, words,
// word start times and detected language. Tests then assert exact output.
//
// How: every projection inside the network is zero, so the decoder's state at
// position p is its positional embedding, a large vector along one Hadamard
// row. The token embedding (tied to the output layer) of the token scripted
// for position p points along that row, so it wins the softmax there. A word
// token also puts a weaker score on the timestamp token of its start time,
// which the engine reads back as that word's token-level time.

#include <filesystem>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace qv::testing {

struct ScriptWord {
    std::string text;  // one vocabulary token, usually with a leading space
    double start = 0;  // seconds from the window start; multiples of 0.02
};

struct ScriptSegment {
    double start = 0;
    double end = 0;
    std::vector<ScriptWord> words;  // the first word starts with the segment
};

struct ModelScript {
    std::string language = "en";  // what language detection answers
    std::vector<ScriptSegment> segments;
};

// Checks the script against what greedy decoding can reproduce (increasing
// timestamps, a first segment starting within 1 s, room in the positional
// table) and writes the model file.
Status write_tiny_model(const std::filesystem::path& path, const ModelScript& script);

// A model with the layer sizes of a real one and random weights: it
// recognises nothing, but every run costs what a run of the real model
// costs, for benchmarks. The sizes are those of the "base" model.
Status write_random_base_model(const std::filesystem::path& path, unsigned seed);

// A script from JSON: {"language":"fr","segments":[{"start":0,"end":2,
// "words":[[" Hello",0],[" world.",1.2]]}]}
Result<ModelScript> parse_model_script(std::string_view json_text);

}  // namespace qv::testing
