/*
 * Turns the argument strings into a DictationOptions or an error that names the offending
 * argument. One pass over the list takes each option with the value after it, and a later repeat
 * overwrites an earlier one. Whether the options fit together is checked only after the loop, so
 * their order does not matter.
 */
#include "programs/dictation/options.h"

#include <charconv>
#include <cmath>

namespace qv::dictation {
namespace {

// The whole text must be the number: "12s", " 12", an empty string and a value out of T's range
// all give nullopt.
template <class T>
std::optional<T> number(const std::string& text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string usage_text() {
    return "Usage: dictation --list-devices | dictation --model M --output-audio FILE.wav "
           "[--max-duration SECONDS] [--device ID]";
}

Result<DictationOptions> parse_dictation_options(const std::vector<std::string>& args) {
    DictationOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--list-devices") {
            options.list_devices = true;
            continue;
        }
        if (arg != "--model" && arg != "--output-audio" && arg != "--max-duration" && arg != "--device")
            return error("Unknown argument: " + arg);
        if (i + 1 >= args.size()) return error(arg + " needs a value");
        // The next argument is taken as it stands, even when it looks like an option.
        const std::string& value = args[++i];
        if (arg == "--model") {
            options.model = value;
        } else if (arg == "--output-audio") {
            options.output_audio = value;
        } else if (arg == "--max-duration") {
            // from_chars also reads "inf" and "nan", so the finite check is needed besides the
            // sign check.
            auto seconds = number<double>(value);
            if (!seconds || !std::isfinite(*seconds) || *seconds <= 0)
                return error("--max-duration needs a positive number of seconds, not " + value);
            options.max_duration = *seconds;
        } else {
            auto id = number<int32_t>(value);
            if (!id) return error("--device needs a device id, not " + value);
            options.device = *id;
        }
    }
    // An empty path counts as a missing one.
    if (!options.list_devices && options.output_audio.empty()) return error("--output-audio is required");
    return options;
}

}  // namespace qv::dictation
