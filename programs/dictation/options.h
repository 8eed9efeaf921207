#pragma once
// The argument list of `dictation`:
//   dictation --list-devices
//   dictation --model M --output-audio P [--max-duration S] [--device N]
// The device number is an id from the device list; a negative one, or one
// that is no longer connected, records from the system's default input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace qv::dictation {

struct DictationOptions {
    bool list_devices = false;
    std::string model = "base";
    std::string output_audio;
    double max_duration = 1800;  // seconds of recorded audio
    std::optional<int32_t> device;
};

std::string usage_text();

Result<DictationOptions> parse_dictation_options(const std::vector<std::string>& args);

}  // namespace qv::dictation
