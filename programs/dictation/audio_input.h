#pragma once
// Where the recorder's samples come from: a microphone of the sound server,
// or a file standing in for one (tests and benchmarks). Samples are 16 kHz
// mono signed 16-bit.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace qv::dictation {

constexpr int capture_rate = 16000;

class AudioInput {
public:
    virtual ~AudioInput() = default;
    // Fills all of samples, blocking at the pace of the device.
    virtual Status read(std::span<int16_t> samples) = 0;
};

// Records from a source of the sound server (none: its default input).
Result<std::unique_ptr<AudioInput>> open_microphone(const std::optional<std::string>& source);

enum class Pacing { real_time, as_fast_as_possible };

// Plays a file as if it came from a microphone: at the pace of a real one,
// or as fast as it is read; after its end the room goes quiet, in real time,
// until the recorder stops.
std::unique_ptr<AudioInput> stand_in_input(std::vector<int16_t> samples, Pacing pacing);

// The stand-in from the environment, when one is set: QV_DICTATION_INPUT
// names any audio file FFmpeg reads, QV_DICTATION_PACE is "realtime" (the
// default) or "fast". Errors: the file does not decode, an unknown pace.
Result<std::unique_ptr<AudioInput>> stand_in_from_environment();

}  // namespace qv::dictation
