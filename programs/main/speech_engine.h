#pragma once
// Speech recognition over 16 kHz mono samples with a whisper model.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/result.h"

struct whisper_context;

namespace qv::speech {

struct Word {
    std::string text;  // as spoken, with its leading space
    double start = 0;
    double end = 0;
};

struct Segment {
    double start = 0;
    double end = 0;
    std::string text;  // trimmed
    std::vector<Word> words;  // only when word times were asked for
    std::string speaker;      // filled by speaker separation
};

struct Transcription {
    std::string language;  // code, detected or given
    std::vector<Segment> segments;
};

// The engine's code for a language code or English name ("en", "german"),
// or none when the engine does not know it.
std::optional<std::string> known_language(std::string_view code);

struct RecognitionOptions {
    std::optional<std::string> language;  // none: detect
    bool word_times = false;
    // Seconds of audio done so far; called from the engine's thread.
    std::function<void(double)> on_progress;

    // Live use (dictation) trades some accuracy for latency on short clips:
    int threads = 0;                  // 0: the engine's default count
    int max_tokens = 0;               // per segment; 0: no limit
    bool temperature_fallback = true; // retry a doubtful decode at higher temperatures
    bool fit_audio_context = false;   // encode only the clip's length, not a whole 30 s window
    bool single_segment = false;      // one decode per window, so max_tokens bounds a whole run
    // Polled while the engine computes; true ends the run with an error.
    std::function<bool()> should_abort;
};

class SpeechEngine {
public:
    static Result<SpeechEngine> load(const std::filesystem::path& model_file);

    SpeechEngine(SpeechEngine&&) noexcept = default;
    ~SpeechEngine();

    Result<Transcription> transcribe(const std::vector<float>& samples, const RecognitionOptions& options);

private:
    struct Free {
        void operator()(whisper_context* ctx) const;
    };
    explicit SpeechEngine(whisper_context* ctx) : ctx_(ctx) {}
    std::unique_ptr<whisper_context, Free> ctx_;
};

// Keeps the engine's own log quiet except for errors (they go to standard
// error, ahead of the program's own message).
void quiet_engine_log();

}  // namespace qv::speech
