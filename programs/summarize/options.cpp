/*
 * Turns the argument list into Options in one pass from left to right, stopping at the first
 * argument that does not read. What must be present is checked after the loop, so order does not
 * matter, and a repeated option keeps its last value.
 */
#include "programs/summarize/options.h"

#include <charconv>

namespace qv::summarize {

Result<Options> parse_options(const std::vector<std::string>& args) {
    Options options;
    std::optional<std::string> transcript;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Steps i onto the value, so the loop does not read it again as an argument. The value is
        // taken as it stands, even when it starts with "-".
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= args.size())
                return Error{arg + " needs a value"};
            return args[++i];
        };
        if (arg == "--output") {
            options.output = TRY(value());
        } else if (arg == "--language") {
            options.language = TRY(value());
        } else if (arg == "--model") {
            options.model = TRY(value());
        } else if (arg == "--threads") {
            std::string text = TRY(value());
            unsigned threads = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), threads);
            // from_chars stops at the first character that is no digit: "4x" reads 4 but leaves
            // end before the x, so it is refused.
            if (ec != std::errc() || end != text.data() + text.size() || threads == 0 || threads > 512)
                return Error{"--threads needs a whole number from 1 to 512"};
            options.threads = threads;
        } else if (arg == "--detailed") {
            options.detailed = true;
        } else if (arg == "--qwen-small" || arg == "--cpu") {
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Error{"unknown option " + arg};
        } else if (transcript) {
            return Error{"more than one transcript given"};
        } else {
            transcript = arg;
        }
    }
    if (!transcript || transcript->empty())
        return Error{"no transcript given"};
    if (options.output.empty())
        return Error{"no --output given"};
    // Both spellings end up as no language, so later code has one case to test.
    if (options.language && (options.language->empty() || *options.language == "auto"))
        options.language.reset();
    options.transcript = *transcript;
    return options;
}

}  // namespace qv::summarize
