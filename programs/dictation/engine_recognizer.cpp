#include "programs/dictation/engine_recognizer.h"

#include <cmath>
#include <optional>

#include "programs/dictation/audio_input.h"
#include "programs/main/speech_engine.h"

namespace qv::dictation {
namespace {

// Speech runs at about three tokens a second; twice that leaves room for
// fast talkers while a model that never stops on its own stays bounded.
int token_budget(double seconds) { return 8 + int(std::ceil(seconds * 6)); }

// A final pass decides how soon a line is done: four threads finish a clip
// of a few seconds nearly as fast as eight. Live passes only refresh the
// text and are held to a CPU share, so two threads, which waste less in
// waiting on each other, give more refreshes for that share.
constexpr int final_threads = 4;
constexpr int live_threads = 2;

constexpr double language_seconds = 1.5;

class EngineRecognizer final : public Recognizer {
public:
    explicit EngineRecognizer(speech::SpeechEngine engine) : engine_(std::move(engine)) {}

    // The engine's first run sets up its buffers and sizes its language
    // detection by the run before; a second of silence does both before
    // the user speaks.
    Status warm_up() {
        speech::RecognitionOptions options = live_options(1.0, false, {});
        options.language = "en";
        options.max_tokens = 1;
        TRY(engine_.transcribe(std::vector<float>(capture_rate, 0.0f), options));
        return {};
    }

    Result<std::string> recognize(std::span<const float> clip, bool final, const std::function<bool()>& abort) override {
        const double seconds = double(clip.size()) / capture_rate;
        speech::RecognitionOptions options = live_options(seconds, final, abort);
        // Detection costs an extra encoder run per pass, so it runs only until
        // a line has been heard well enough (1.5 seconds of it, or its final
        // pass); that language then holds for the rest of the recording.
        options.language = language_;
        auto heard = TRY(engine_.transcribe(std::vector<float>(clip.begin(), clip.end()), options));
        std::string text;
        for (const auto& segment : heard.segments) {
            if (segment.text.empty()) continue;
            if (!text.empty()) text += ' ';
            text += segment.text;
        }
        if (!language_ && !text.empty() && (final || seconds >= language_seconds)) language_ = heard.language;
        return text;
    }

private:
    static speech::RecognitionOptions live_options(double seconds, bool final, const std::function<bool()>& abort) {
        speech::RecognitionOptions options;
        options.threads = final ? final_threads : live_threads;
        options.max_tokens = token_budget(seconds);
        options.temperature_fallback = false;
        options.fit_audio_context = true;
        options.single_segment = true;
        options.should_abort = abort;
        return options;
    }

    speech::SpeechEngine engine_;
    std::optional<std::string> language_;
};

}  // namespace

Result<std::unique_ptr<Recognizer>> load_engine_recognizer(const std::filesystem::path& model_file) {
    auto engine = TRY(speech::SpeechEngine::load(model_file));
    auto recognizer = std::make_unique<EngineRecognizer>(std::move(engine));
    TRY(recognizer->warm_up());
    return std::unique_ptr<Recognizer>(std::move(recognizer));
}

}  // namespace qv::dictation
