// bench_dictation_floor MODEL FILE...: the plainest way to a sentence's text
// once it has been spoken, for the dictation benchmark's floor. The model is
// loaded once; each file (16 kHz mono WAV) is then recognised in one pass
// over the engine's whole 30 s window, with the same token budget and no
// retries the recorder uses (a model with random weights never stops by
// itself otherwise). Prints the seconds each pass took, one per line.
#include <chrono>
#include <cstdio>
#include <vector>

#include "programs/common/media.h"
#include "programs/main/speech_engine.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_dictation_floor MODEL FILE...\n");
        return 2;
    }
    qv::speech::quiet_engine_log();
    auto engine = qv::speech::SpeechEngine::load(argv[1]);
    if (!engine) {
        std::fprintf(stderr, "%s\n", engine.error().c_str());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        auto samples = qv::programs::decode_speech_audio(argv[i], [](double) {});
        if (!samples) {
            std::fprintf(stderr, "%s\n", samples.error().c_str());
            return 1;
        }
        const double seconds = double(samples->size()) / qv::programs::speech_sample_rate;
        qv::speech::RecognitionOptions options;
        options.language = "en";
        options.max_tokens = 8 + int(seconds * 6 + 0.999);
        options.temperature_fallback = false;
        options.single_segment = true;
        const auto start = std::chrono::steady_clock::now();
        auto heard = engine->transcribe(*samples, options);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!heard) {
            std::fprintf(stderr, "%s\n", heard.error().c_str());
            return 1;
        }
        std::printf("%.4f\n", took);
    }
    return 0;
}
