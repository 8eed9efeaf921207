#pragma once
// A 16-bit PCM WAV file written as it is recorded. The header's sizes are
// rewritten every second of audio, so a recorder that is killed leaves a
// playable file with all but its last second.

#include <cstdint>
#include <filesystem>
#include <span>

#include "host/core/result.h"

namespace qv::dictation {

class WavWriter {
public:
    // Creates (or truncates) the file and writes an empty header.
    static Result<WavWriter> create(const std::filesystem::path& path, int sample_rate, int channels = 1);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&&) = delete;
    ~WavWriter();  // finishes the file if that was not done

    Status append(std::span<const int16_t> samples);
    // Writes the final sizes and closes the file.
    Status finish();

    uint64_t samples_written() const { return data_bytes_ / 2; }

private:
    WavWriter(int fd, int sample_rate, int channels) : fd_(fd), sample_rate_(sample_rate), channels_(channels) {}
    Status write_sizes();

    int fd_ = -1;
    int sample_rate_;
    int channels_;
    uint64_t data_bytes_ = 0;
    uint64_t bytes_at_last_sizes_ = 0;
};

}  // namespace qv::dictation
