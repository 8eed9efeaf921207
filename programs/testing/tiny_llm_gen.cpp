// tiny_llm_gen OUT.gguf [--real-shape] [--words FILE] [--context N] [--seed N]:
// writes a random qwen2 text model (see tiny_llm.h) for tests and benchmarks.
// --real-shape gives Qwen2.5-1.5B-Instruct's shapes in Q4_K_M; --words adds
// the words of FILE (one a line) as single tokens.
#include <charconv>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "host/core/atomic_file.h"
#include "programs/testing/tiny_llm.h"

namespace {

// Succeeds only when the whole text is a decimal number that fits 32 bits. from_chars takes no
// leading space or sign for an unsigned type, so "-1" and "" fail, and the end check turns down
// "12k".
bool read_number(std::string_view text, uint32_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

int usage() {
    std::fprintf(stderr, "usage: tiny_llm_gen OUT.gguf [--real-shape] [--words FILE] [--context N] [--seed N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    bool real_shape = false;
    std::string words_file;
    uint32_t context = 0, seed = 1;
    for (int i = 2; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Options that take a value test this first, so one that comes last on the command line
        // falls through to the usage message, as does a number that won't parse.
        bool has_value = i + 1 < argc;
        if (arg == "--real-shape")
            real_shape = true;
        else if (arg == "--words" && has_value)
            words_file = argv[++i];
        else if (arg == "--context" && has_value && read_number(argv[i + 1], context))
            ++i;
        else if (arg == "--seed" && has_value && read_number(argv[i + 1], seed))
            ++i;
        else
            return usage();
    }
    std::vector<std::string> words;
    if (!words_file.empty()) {
        auto text = qv::read_file(words_file);
        if (!text) {
            std::fprintf(stderr, "cannot read %s: %s\n", words_file.c_str(), text.error().c_str());
            return 1;
        }
        // Blank lines add no word. Only the newline is stripped, so spaces in a line stay part of
        // its word.
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty())
                words.push_back(line);
    }
    auto spec = real_shape ? qv::testing::qwen_1_5b_spec(words) : qv::testing::tiny_llm_spec();
    // The real shape got the words through its call above; the tiny one takes none, so they go
    // after any it already has.
    if (!real_shape)
        spec.words.insert(spec.words.end(), words.begin(), words.end());
    // 0 stands for "not given", so --context 0 also keeps the spec's own length.
    if (context)
        spec.n_ctx_train = context;
    spec.seed = seed;
    if (auto written = qv::testing::write_llm_gguf(argv[1], spec); !written) {
        std::fprintf(stderr, "%s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
