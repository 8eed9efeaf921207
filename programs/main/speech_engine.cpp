/*
 * Runs audio samples through a whisper model and turns the outcome into a Transcription. load
 * creates the whisper context, which the SpeechEngine then owns; transcribe translates the options
 * into whisper's parameters and blocks in whisper_full, during which the callbacks report progress
 * and poll for a stop. The segments are then read back out of that same context, so one engine can
 * serve just one transcribe call at a time. Whisper counts time in hundredths of a second, hence
 * the divisions by 100.
 */
#include "programs/main/speech_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/core/utf8.h"
#include "programs/common/media.h"
#include "whisper.h"

namespace qv::speech {
namespace {

// Removes spaces and newlines but leaves other white space such as tabs. Blank text comes back
// empty, which transcribe takes as the sign to drop a segment.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
    return std::string(text);
}

// Handed to whisper as the user data of the callbacks. It lives on the stack of transcribe and
// borrows the options, which is enough because whisper_full returns before either goes away.
struct Progress {
    const RecognitionOptions* options;
    double total_seconds;
};

// Turns whisper's percentage into seconds of audio: 50 percent of a 31 s clip is reported as 15.5.
void on_engine_progress(whisper_context*, whisper_state*, int percent, void* data) {
    auto* p = static_cast<Progress*>(data);
    if (p->options->on_progress) p->options->on_progress(p->total_seconds * percent / 100.0);
}

// Reports the end of the newest segment, which can be ahead of the last percentage. The end is
// capped at the clip's length, as a segment may run past it: 32.0 in a 31 s clip is reported as
// 31.0.
void on_new_segment(whisper_context* ctx, whisper_state*, int, void* data) {
    auto* p = static_cast<Progress*>(data);
    const int n = whisper_full_n_segments(ctx);
    if (n > 0 && p->options->on_progress)
        p->options->on_progress(std::min(p->total_seconds, whisper_full_get_segment_t1(ctx, n - 1) / 100.0));
}

// Also called by transcribe after a failed run to choose the error message, so should_abort has to
// keep answering true once it has done so.
bool on_abort_check(void* data) {
    auto* p = static_cast<Progress*>(data);
    return p->options->should_abort && p->options->should_abort();
}

// Encoder frames for a clip (50 per second), with a little room for the
// convolution's edges; never more than the model's whole window.
int fitted_audio_context(whisper_context* ctx, double seconds) {
    const int full = whisper_model_n_audio_ctx(ctx);
    const int wanted = int(std::ceil(seconds * 50.0)) + 32;
    // The model's size is applied last and so wins over the floor of 64. A 4 s clip asks for 200 +
    // 32 = 232 frames; half a second asks for 57 and gets 64.
    return std::min(full, std::max(64, wanted));
}

// Tokens of a segment grouped into words: a token that starts with a space
// starts a word, any other token continues the word before it.
std::vector<Word> segment_words(whisper_context* ctx, int segment) {
    std::vector<Word> words;
    const int n = whisper_full_n_tokens(ctx, segment);
    const whisper_token eot = whisper_token_eot(ctx);
    for (int i = 0; i < n; ++i) {
        const auto data = whisper_full_get_token_data(ctx, segment, i);
        // Ids from the end-of-text token upwards are control and timestamp tokens, which carry no
        // spoken text.
        if (data.id >= eot) continue;
        const std::string text = whisper_full_get_token_text(ctx, segment, i);
        if (text.empty()) continue;
        const double t0 = data.t0 / 100.0, t1 = std::max(data.t0, data.t1) / 100.0;
        if (words.empty() || text.front() == ' ') {
            words.push_back({text, t0, t1});
        } else {
            words.back().text += text;
            words.back().end = std::max(words.back().end, t1);
        }
    }
    // Cleaned only after the tokens are joined: a multi-byte character can be split over two
    // tokens, and neither half is valid UTF-8 alone.
    for (auto& w : words) w.text = utf8_lossy(w.text);
    return words;
}

// Up to eight threads (more barely help the engine); QV_ENGINE_THREADS
// lowers it on a shared machine.
int engine_threads() {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
    // thread.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    if (const char* v = std::getenv("QV_ENGINE_THREADS")) {
        // atoi gives 0 for text that isn't a number, so such a value is ignored just like zero or
        // a negative one.
        const int wanted = std::atoi(v);
        if (wanted > 0) n = std::min(n, unsigned(wanted));
    }
    return int(n);
}

}  // namespace

std::optional<std::string> known_language(std::string_view code) {
    const std::string lower = ascii_lower(code);
    const int id = whisper_lang_id(lower.c_str());
    if (id < 0) return std::nullopt;
    // Going back from the id gives the short code even when a name was passed: "german" becomes
    // "de".
    return std::string(whisper_lang_str(id));
}

void SpeechEngine::Free::operator()(whisper_context* ctx) const { whisper_free(ctx); }

SpeechEngine::~SpeechEngine() = default;

Result<SpeechEngine> SpeechEngine::load(const std::filesystem::path& model_file) {
    auto params = whisper_context_default_params();
    params.use_gpu = false;  // this build has no GPU back end
    whisper_context* ctx = whisper_init_from_file_with_params(model_file.c_str(), params);
    if (!ctx) return error("Failed to load the speech model " + model_file.string() + " (damaged or not a model file)");
    return SpeechEngine(ctx);
}

Result<Transcription> SpeechEngine::transcribe(const std::vector<float>& samples, const RecognitionOptions& options) {
    whisper_context* ctx = ctx_.get();
    const double total = double(samples.size()) / programs::speech_sample_rate;
    Progress progress{&options, total};

    auto params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    // A caller can lower the thread count but not raise it above engine_threads.
    params.n_threads = options.threads > 0 ? std::min(options.threads, engine_threads()) : engine_threads();
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // Whisper keeps just this pointer, so the string in options must stay unchanged until
    // whisper_full returns.
    params.language = options.language ? options.language->c_str() : "auto";
    params.token_timestamps = options.word_times;
    params.progress_callback = on_engine_progress;
    params.progress_callback_user_data = &progress;
    params.new_segment_callback = on_new_segment;
    params.new_segment_callback_user_data = &progress;
    params.abort_callback = on_abort_check;
    params.abort_callback_user_data = &progress;
    params.max_tokens = options.max_tokens;
    // With no step between temperatures, whisper decodes once at the first one and doesn't retry.
    if (!options.temperature_fallback) params.temperature_inc = 0.0f;
    params.single_segment = options.single_segment;
    if (options.fit_audio_context) params.audio_ctx = fitted_audio_context(ctx, total);

    if (whisper_full(ctx, params, samples.data(), int(samples.size())) != 0)
        return error(on_abort_check(&progress) ? "Speech recognition stopped" : "Speech recognition failed");

    Transcription out;
    const int lang = whisper_full_lang_id(ctx);
    out.language = lang >= 0 ? whisper_lang_str(lang) : (options.language ? *options.language : "unknown");

    const int n = whisper_full_n_segments(ctx);
    for (int i = 0; i < n; ++i) {
        Segment seg;
        seg.start = whisper_full_get_segment_t0(ctx, i) / 100.0;
        seg.end = whisper_full_get_segment_t1(ctx, i) / 100.0;
        // The last window may decode past the end of the audio.
        if (seg.start >= total && total > 0) continue;
        // The upper bound is never below seg.start, as std::clamp requires. A segment from 30 to
        // 32 in a 31 s clip becomes 30 to 31.
        seg.end = std::clamp(seg.end, seg.start, std::max(total, seg.start));
        seg.text = utf8_lossy(trimmed(whisper_full_get_segment_text(ctx, i)));
        if (seg.text.empty()) continue;
        if (options.word_times) {
            seg.words = segment_words(ctx, i);
            // Words follow the segment's shortened range; clamping the start first keeps each end
            // at or after its start.
            for (auto& w : seg.words) {
                w.start = std::clamp(w.start, seg.start, seg.end);
                w.end = std::clamp(w.end, w.start, seg.end);
            }
        }
        out.segments.push_back(std::move(seg));
    }
    return out;
}

void quiet_engine_log() {
    // The log hook is global to the process, so it covers every engine, including those loaded
    // later.
    whisper_log_set(
        [](ggml_log_level level, const char* text, void*) {
            if (level == GGML_LOG_LEVEL_ERROR) std::fputs(text, stderr);
        },
        nullptr);
}

}  // namespace qv::speech
