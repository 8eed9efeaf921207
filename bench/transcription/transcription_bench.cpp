// The host's share of a transcription: transcribe_audio on a fake main that
// sleeps a fixed time while printing 1,000 progress lines, against the same
// program run alone with its output thrown away. Reports the median of
// several runs of each and their ratio (target: at most 1.01).
//
// Usage: build/bench/bench_transcription [runs] [sleep_ms]

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/backend/transcription_runner.h"
#include "host/shell/support_log.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    int sleep_ms = argc > 2 ? std::atoi(argv[2]) : 2000;
    constexpr int lines = 1000, blocks = 10;

    std::string templ = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
    fs::path tmp = mkdtemp(templ.data());
    fs::path main_program = tmp / "app" / "resources" / "brevin" / "main";
    fs::create_directories(main_program.parent_path());
    fs::copy_file(QV_FAKE_BACKEND, main_program);
    chmod(main_program.c_str(), 0755);
    {
        // The lines come in ten bursts spread over the sleep, as a real
        // back end reports while it works.
        std::ofstream scenario(main_program.string() + ".scenario");
        for (int b = 0; b < blocks; ++b)
            scenario << "sleep " << sleep_ms / blocks << "\nrepeat " << lines / blocks
                     << " out PROGRESS:{i}:Transcribing segment\n";
        scenario << "write $2 [00:00:00]: hello\n";
    }
    fs::path audio = tmp / "talk.wav";
    std::ofstream(audio) << std::string(1 << 20, 'a');  // a 1 MiB file to copy
    setenv("APP_DATA_DIR", (tmp / "appdata").c_str(), 1);

    qv::AppState state;
    (void)state.user.active_user_id.with([](auto& id) { id = "offline-user"; });
    state.support.logger = std::make_shared<qv::SupportLogger>(tmp / "logs");
    qv::LauncherContext ctx = qv::LauncherContext::current();
    ctx.program_path = tmp / "app" / "qv";
    std::atomic<size_t> events{0};
    qv::TranscriptionServices services{ctx, state.transcription, state.user, state.support,
                                       [&](std::string_view, const qv::Json& payload) {
                                           (void)payload.dump();  // the bridge serialises every payload
                                           ++events;
                                       }};
    qv::TranscriptionOptions options;
    options.audio_path = audio.string();

    std::vector<double> alone, hosted;
    for (int i = 0; i < runs; ++i) {
        qv::ProcessSpec spec;
        spec.program = main_program;
        spec.args = {audio.string(), (tmp / "alone.txt").string(), "--no-diarization"};
        spec.stdout_mode = qv::Stdio::Null;
        spec.stderr_mode = qv::Stdio::Null;
        auto start = Clock::now();
        auto child = qv::Child::spawn(spec);
        if (!child.ok() || !child->wait().ok()) {
            std::fprintf(stderr, "the fake program did not run\n");
            return 1;
        }
        alone.push_back(seconds_since(start));

        events = 0;
        start = Clock::now();
        auto result = qv::transcribe_audio(services, options);
        hosted.push_back(seconds_since(start));
        if (!result.ok() || !result->success || events != static_cast<size_t>(lines)) {
            std::fprintf(stderr, "transcription failed: %s (%zu events)\n",
                         result.ok() ? result->error.value_or("").c_str() : result.error().c_str(), events.load());
            return 1;
        }
    }
    double a = median(alone), h = median(hosted);
    std::printf("runs %d, program sleeps %d ms and prints %d progress lines\n", runs, sleep_ms, lines);
    std::printf("program alone  %.4f s (median)\n", a);
    std::printf("transcription  %.4f s (median)\n", h);
    std::printf("ratio          %.4f (target <= 1.01)\n", h / a);
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return 0;
}
