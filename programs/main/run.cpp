/*
 * Runs one job from arguments to written file and turns each failure into an exit status. Cheap
 * checks (options, language, model file, input file) come first, so a bad call ends before slow
 * work starts. The model then loads on its own thread while the audio is decoded, with the length
 * probed alongside if the input is no PCM WAV. The samples go to the engine, and its segments
 * become either subtitle cues or a transcript with optional speaker labels. Progress moves through
 * fixed shares of one bar.
 */
#include "programs/main/run.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "host/core/atomic_file.h"
#include "programs/common/media.h"
#include "programs/common/pcm_wav.h"
#include "programs/main/models.h"
#include "programs/main/options.h"
#include "programs/main/speakers.h"
#include "programs/main/speech_engine.h"
#include "programs/main/subtitles.h"
#include "programs/main/transcript_text.h"

namespace qv::speech {
namespace {

// Share of the bar each stage fills.
constexpr unsigned loading_at = 2, decoding_at = 5, transcribing_at = 20, speakers_at = 90, writing_at = 95;

// Hands the code back so that a caller can report and leave in one return statement.
int fail(std::FILE* err, int code, const std::string& message) {
    std::fprintf(err, "Error: %s\n", message.c_str());
    std::fflush(err);
    return code;
}

unsigned stage_percent(unsigned from, unsigned to, double done, double total) {
    // Written as a negated test so that a NaN total also gives the start of the stage.
    if (!(total > 0)) return from;
    const double share = std::clamp(done / total, 0.0, 1.0);
    // For example 30 s of 120 s between 20 and 90 gives 20 + floor(0.25 * 70) = 37. The clamp
    // keeps a done beyond total at the end of the stage.
    return from + unsigned(std::floor(share * (to - from)));
}

// A PCM WAV read here; anything else, or a WAV that cannot be read to its
// end here, through FFmpeg.
Result<std::vector<float>> decode_audio(std::optional<programs::PcmWavFile>& wav, const std::string& file,
                                        const std::function<void(double)>& on_progress) {
    if (wav) {
        if (auto read = wav->decode(on_progress)) return std::move(*read);
    }
    return programs::decode_speech_audio(file, on_progress);
}

std::string seconds_text(double s) { return std::to_string((long long)std::floor(std::max(0.0, s))); }

}  // namespace

int run_main(const std::vector<std::string>& args, programs::Markers& markers, std::FILE* err) {
    auto parsed = parse_main_options(args);
    if (!parsed) return fail(err, exit_usage, parsed.error() + "\n" + usage_text());
    const MainOptions opts = std::move(parsed).value();
    const char* writing = opts.subtitle_mode ? "Writing subtitles" : "Writing transcript";

    markers.progress(0, "Starting");
    std::optional<std::string> language;
    if (opts.language) {
        language = known_language(*opts.language);
        // What known_language returns, not the typed text, goes on to the recogniser.
        if (!language) return fail(err, exit_usage, "Unknown language: " + *opts.language);
    }
    auto model_file = resolve_model_file(opts.model);
    // The exit status hangs on the wording in resolve_model_file: a message that starts with
    // "Unknown model" means bad usage, the other one a model that is not installed. Change both
    // together.
    if (!model_file)
        return fail(err, model_file.error().starts_with("Unknown model") ? exit_usage : exit_no_model, model_file.error());
    if (auto readable = programs::check_readable_file(opts.input); !readable)
        return fail(err, exit_bad_input, readable.error());

    // A PCM WAV is read in this process, its length from its header. For
    // anything else the three slow steps of the start run side by side:
    // probing the length (ffprobe), loading the model, decoding the audio
    // (FFmpeg).
    auto wav = programs::PcmWavFile::open(opts.input);
    std::future<Result<double>> probing;
    if (!wav) probing = std::async(std::launch::async, [&] { return programs::probe_duration(opts.input); });
    markers.progress(loading_at, "Loading model: " + opts.model);
    quiet_engine_log();
    // A future from std::async waits for its task when destroyed. Both futures are declared after
    // the locals their tasks capture by reference, so opts and model_file outlive the tasks on
    // every way out.
    auto loading = std::async(std::launch::async, [&] { return SpeechEngine::load(*model_file); });

    std::optional<double> duration;
    bool probed = false;
    auto take_probe = [&](bool wait) {
        // probed guards two things: get() may be called only once on a future, and for a WAV
        // probing holds no task at all and must not be touched. Without wait, an unfinished probe
        // is left for the next call.
        if (probed || (!wait && probing.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
            return;
        probed = true;
        if (auto length = probing.get()) {
            duration = *length;
            markers.duration(*duration);
        }
    };
    if (wav) {
        probed = true;
        duration = wav->layout().duration();
        markers.duration(*duration);
    }

    markers.progress(decoding_at, "Decoding audio");
    unsigned last_decoding = decoding_at;
    double last_decoding_report = 0;
    auto on_decoded = [&](double done) {
        take_probe(false);
        // One line per step of the bar, or every minute of audio when the
        // length is unknown: the host keeps every line it gets.
        const double total = duration.value_or(0);
        const unsigned p = stage_percent(decoding_at, transcribing_at, done, total);
        // With a known length at most 15 lines appear, for 6 to 20 percent; 100 s of audio gives
        // the first after about 6.7 s. As p must rise, a second decode through FFmpeg after a
        // failed WAV read cannot move the bar back.
        if (total > 0 ? p <= last_decoding : done - last_decoding_report < 60) return;
        last_decoding = p;
        last_decoding_report = done;
        std::string msg = "Decoding audio: " + seconds_text(done) + " s";
        if (total > 0) msg += " of " + seconds_text(total) + " s";
        markers.progress(p, msg);
    };
    auto samples = decode_audio(wav, opts.input, on_decoded);
    // Waits for a probe that outlasted the decoding, so duration is final from here on.
    take_probe(true);
    // A model that does not load counts before audio that does not decode.
    auto engine = loading.get();
    if (!engine) return fail(err, exit_no_model, engine.error());
    if (!samples) return fail(err, exit_bad_input, samples.error());
    const double decoded = double(samples->size()) / programs::speech_sample_rate;
    // Last source of the length, after the WAV header and the probe. The marker is sent once,
    // whichever of them supplies it.
    if (!duration) markers.duration(decoded);

    markers.progress(transcribing_at, "Transcribing");
    unsigned last_shown = transcribing_at;
    RecognitionOptions recognition;
    recognition.language = language;
    recognition.word_times = opts.subtitle_mode;
    recognition.on_progress = [&](double done) {
        const unsigned p = stage_percent(transcribing_at, speakers_at, done, decoded);
        if (p <= last_shown) return;
        last_shown = p;
        markers.progress(p, "Transcribing: " + seconds_text(done) + " s of " + seconds_text(decoded) + " s");
    };
    auto result = engine->transcribe(*samples, recognition);
    if (!result) return fail(err, exit_failed, result.error());

    std::string content;
    if (opts.subtitle_mode) {
        content = subtitle_json(cut_cues(result->segments, opts.max_words, opts.max_duration));
    } else {
        TranscriptHeader header;
        header.audio_file = std::filesystem::path(opts.input).filename().string();
        header.language = result->language;
        header.duration = duration.value_or(decoded);
        if (opts.diarization) {
            markers.progress(speakers_at, "Identifying speakers");
            std::vector<Span> spans;
            for (const auto& seg : result->segments) spans.push_back({seg.start, seg.end});
            auto labels = label_speakers(*samples, spans, opts.diarization_mode, opts.speakers);
            // There is one span per segment in the same order, and label_speakers returns one
            // label per span, so index i fits both.
            for (size_t i = 0; i < result->segments.size(); ++i) result->segments[i].speaker = labels.labels[i];
            header.speakers = labels.speakers;
        }
        content = format_transcript(header, result->segments);
    }

    markers.progress(writing_at, writing);
    // The final 100 percent is sent only after this has succeeded.
    if (auto written = write_file_atomic(opts.output, content); !written)
        return fail(err, exit_failed, "Failed to write " + opts.output + ": " + written.error());
    markers.progress(100, "Done");
    return exit_ok;
}

}  // namespace qv::speech
