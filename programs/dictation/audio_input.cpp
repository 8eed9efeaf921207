/*
 * Delivers 16-bit samples to a caller that asks for a fixed number per read, either from a
 * PulseAudio recording stream or from samples held in memory. The in-memory input fills the buffer
 * first and then sleeps until a real device would have delivered it, unless it is running fast
 * through its file. The environment route decodes a file to floats, converts them to integers and
 * hands them to that same input.
 */
#include "programs/dictation/audio_input.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "programs/common/media.h"

namespace qv::dictation {
namespace {

using Clock = std::chrono::steady_clock;

class Microphone final : public AudioInput {
public:
    // Takes ownership of an open stream, which must not be null: the destructor frees it
    // unchecked.
    explicit Microphone(pa_simple* stream) : stream_(stream) {}
    ~Microphone() override { pa_simple_free(stream_); }

    Status read(std::span<int16_t> samples) override {
        int err = 0;
        // The length is in bytes, so 800 samples ask for 1600. The call returns once the whole
        // buffer is filled or the stream fails.
        if (pa_simple_read(stream_, samples.data(), samples.size_bytes(), &err) < 0)
            return error(std::string("Microphone capture failed: ") + pa_strerror(err));
        return {};
    }

private:
    pa_simple* stream_;
};

class StandIn final : public AudioInput {
public:
    StandIn(std::vector<int16_t> samples, Pacing pacing) : samples_(std::move(samples)), pacing_(pacing) {}

    Status read(std::span<int16_t> out) override {
        const auto now = Clock::now();
        if (!started_) {
            started_ = true;
            clock_start_ = now;
        }
        // The inner min keeps the unsigned subtraction from wrapping once next_ has passed the
        // end. With 1000 samples, next_ at 900 and 160 wanted, 100 are copied and 60 become zeros.
        const size_t from_file = std::min(out.size(), samples_.size() - std::min(samples_.size(), next_));
        std::copy_n(samples_.begin() + std::ptrdiff_t(next_), from_file, out.begin());
        std::fill(out.begin() + std::ptrdiff_t(from_file), out.end(), int16_t(0));
        const bool file_done = next_ + out.size() >= samples_.size();
        // Fast pacing runs ahead through the file; the quiet after it keeps
        // real time from the moment the file ran out.
        if (pacing_ == Pacing::as_fast_as_possible && !file_done) {
            next_ += out.size();
            return {};
        }
        // Runs once, on the read that reaches the end. That read does not sleep, because the base
        // is already the position after it; a following read of 160 samples is due 10 ms later.
        if (pacing_ == Pacing::as_fast_as_possible && !quiet_clock_) {
            quiet_clock_ = true;
            clock_start_ = now;
            clock_base_ = next_ + out.size();
        }
        next_ += out.size();
        // The wake-up time comes from the total since the base, so small delays do not add up.
        const double seconds = double(next_ - clock_base_) / capture_rate;
        std::this_thread::sleep_until(clock_start_ + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds)));
        return {};
    }

private:
    std::vector<int16_t> samples_;
    Pacing pacing_;
    // Counts samples handed out, quiet included, so it grows past the end of samples_.
    size_t next_ = 0;
    bool started_ = false;
    bool quiet_clock_ = false;
    Clock::time_point clock_start_;
    size_t clock_base_ = 0;
};

}  // namespace

Result<std::unique_ptr<AudioInput>> open_microphone(const std::optional<std::string>& source) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = capture_rate;
    spec.channels = 1;
    // Small fragments: samples reach the recorder every 50 ms, which keeps
    // the pause detection and the live text prompt.
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    // At 16000 two-byte samples a second, 50 ms is 1600 bytes.
    attr.fragsize = uint32_t(pa_usec_to_bytes(50 * 1000, &spec));
    int err = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Quorvane", PA_STREAM_RECORD, source ? source->c_str() : nullptr,
                                      "Dictation", &spec, nullptr, &attr, &err);
    if (!stream) return error(std::string("Cannot open the microphone: ") + pa_strerror(err));
    return std::unique_ptr<AudioInput>(std::make_unique<Microphone>(stream));
}

std::unique_ptr<AudioInput> stand_in_input(std::vector<int16_t> samples, Pacing pacing) {
    return std::make_unique<StandIn>(std::move(samples), pacing);
}

Result<std::unique_ptr<AudioInput>> stand_in_from_environment() {
    const char* file = std::getenv("QV_DICTATION_INPUT");
    // No file set is a success holding a null pointer, so callers must test the pointer too.
    if (!file || !*file) return std::unique_ptr<AudioInput>();
    const char* pace = std::getenv("QV_DICTATION_PACE");
    Pacing pacing = Pacing::real_time;
    if (pace && *pace) {
        if (std::strcmp(pace, "fast") == 0) pacing = Pacing::as_fast_as_possible;
        else if (std::strcmp(pace, "realtime") != 0) return error(std::string("Unknown QV_DICTATION_PACE: ") + pace);
    }
    auto decoded = TRY_PREFIX("Cannot read the stand-in microphone file: ",
                              programs::decode_speech_audio(file, [](double) {}));
    std::vector<int16_t> samples(decoded.size());
    std::transform(decoded.begin(), decoded.end(), samples.begin(), [](float v) {
        // Clamping comes first because louder values would not fit 16 bits; 0.5 becomes 16384 and
        // -1.0 becomes -32767.
        return int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
    });
    return stand_in_input(std::move(samples), pacing);
}

}  // namespace qv::dictation
