#pragma once
// One recording: samples flow from the input into the WAV file and the
// pause detector on a capture thread, while the recognizer turns the
// current line into text. A line is the speech since the last pause: a
// sliding window over it gives the live text ("TEXT:n:"), and when a pause
// ends it (or it grows too long) it gets its final text, "LINE_BREAK" and
// the next line number. "RESULT:" joins the final lines.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "host/core/result.h"
#include "programs/dictation/audio_input.h"
#include "programs/dictation/output.h"
#include "programs/dictation/voice_activity.h"
#include "programs/dictation/wav_file.h"

namespace qv::dictation {

struct SessionSettings {
    double max_duration = 1800;       // seconds of audio, then the recording stops by itself
    double chunk_seconds = 0.05;      // read from the input at a time
    VoiceActivitySettings voice;
    double preroll_seconds = 0.3;     // kept before the detected start of speech
    double tail_seconds = 0.25;       // of the pause kept after it
    double max_line_seconds = 12;     // a line without a pause is closed here
    double partial_step_seconds = 0.5;  // new audio between two live passes
    // Live passes may use this share of one core on average; the final
    // pass of a line is never held back.
    double partial_cpu_share = 0.4;
    // After a stop, the last line's final pass gets this long; then the
    // live text stands. The host waits 3 s before it kills the recorder.
    double stop_budget_seconds = 2.0;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;
    // The clip's text on one line, trimmed; empty when nothing was said.
    // abort() turns true when the result is no longer wanted.
    virtual Result<std::string> recognize(std::span<const float> clip, bool final,
                                          const std::function<bool()>& abort) = 0;
};

enum class SessionEnd { stopped, max_duration, failed };

class Session {
public:
    Session(AudioInput& input, WavWriter& wav, Output& out, SessionSettings settings,
            const std::atomic<bool>& stop_requested);
    ~Session();

    // Starts recording; speech heard before run() is kept for it.
    void start_capture();
    // Recognizes until the recording has ended and every line is final,
    // then prints the result. Answers how the recording ended.
    SessionEnd run(Recognizer& recognizer);
    // Ends a recording that will never be recognized (finishes the file).
    void abandon();

    // Set once the capture failed (the reason) or stopped.
    std::optional<std::string> capture_error() const;

private:
    struct Clip {
        std::vector<float> samples;
        int64_t end = 0;  // absolute sample after the clip
    };

    void capture_loop();
    bool end_capture_thread();
    Clip copy_clip(int64_t from, int64_t to);  // under lock
    void keep_from(int64_t sample);            // under lock
    void final_line(Recognizer& recognizer, const Clip& clip);
    bool stop_deadline_passed() const;
    bool partial_unwanted() const;

    AudioInput& input_;
    WavWriter& wav_;
    Output& out_;
    SessionSettings settings_;
    const std::atomic<bool>& stop_requested_;
    std::thread capture_;
    std::atomic<bool> halt_{false};
    std::atomic<int> ends_pending_{0};        // queued ends of speech
    std::atomic<int64_t> stopped_at_ns_{0};   // steady clock, once the capture ended

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> audio_;  // from sample audio_base_ on
    int64_t audio_base_ = 0;
    int64_t audio_end_ = 0;
    std::deque<VoiceEvent> events_;
    bool capture_ended_ = false;
    SessionEnd end_ = SessionEnd::stopped;
    std::optional<std::string> capture_error_;

    // Recognizer thread only.
    int line_ = 0;
    std::vector<std::string> lines_;
    std::string shown_;  // the current line's last live text
};

}  // namespace qv::dictation
