#include "programs/dictation/engine_recognizer.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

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

// The language the desktop speaks (LANGUAGE, LC_ALL, LC_MESSAGES, LANG),
// when the engine knows it; else English.
std::string desktop_language() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string_view code(value);
        code = code.substr(0, code.find_first_of("_.:@"));
        if (auto known = speech::known_language(code)) return *known;
        if (code != "C" && code != "POSIX") break;
    }
    return "en";
}

class EngineRecognizer final : public Recognizer {
public:
    explicit EngineRecognizer(speech::SpeechEngine engine) : engine_(std::move(engine)), guess_(desktop_language()) {}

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
        // Detection costs an encoder run that cannot be cut short, so live
        // passes never detect: until a final pass has heard the language,
        // they take the desktop's. The first final line's language then holds
        // for the rest of the recording.
        options.language = language_ ? language_ : (final ? std::nullopt : std::optional<std::string>(guess_));
        auto heard = TRY(engine_.transcribe(std::vector<float>(clip.begin(), clip.end()), options));
        std::string text;
        for (const auto& segment : heard.segments) {
            if (segment.text.empty()) continue;
            if (!text.empty()) text += ' ';
            text += segment.text;
        }
        if (final && !language_ && !text.empty()) language_ = heard.language;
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
    std::string guess_;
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
