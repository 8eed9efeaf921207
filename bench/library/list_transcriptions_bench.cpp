// Listing a library of 10,000 transcriptions: what the library screens wait
// for when they load or switch workspace. The command answers from records
// kept since the last listing (each checked against its files' times); the
// cold runs drop them first, as after start-up. The floor is the plainest
// read of the same files: each item's transcript stat and metadata.json read
// on 8 threads. Prints the ratios of the medians.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/median_reporter.h"

#include "host/shell/active_user.h"
#include "host/shell/app_state.h"
#include "host/storage/commands.h"
#include "host/storage/library.h"
#include "host/storage/workspaces.h"

namespace {

namespace fs = std::filesystem;

constexpr int item_count = 10000;
const std::string user = "3f2b8c1e-1234-4abc-9def-0123456789ab";

class NullHost : public qv::HostServices {
public:
    void emit(std::string_view, const qv::Json&) override {}
    void exit_app(int) override {}
};

void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A private library with item_count transcriptions spread over two
// workspaces, half of them with their audio copy present.
struct Library {
    fs::path root;
    std::vector<fs::path> items;
    Library() {
        std::string pattern = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        ::setenv("APP_DATA_DIR", (root / "appdata").c_str(), 1);
        (void)qv::create_workspace(user, "Work", "#112233");
        for (int i = 0; i < item_count; ++i) {
            std::string id = std::to_string(1700000000000LL + i * 1000LL);
            auto folder = root / "appdata" / "transcripts" / user / (i % 2 ? "work" : "personal") / "Transcriptions" / id;
            fs::create_directories(folder);
            items.push_back(folder);
            nlohmann::json meta = {{"transcription_id", id},
                                   {"original_audio_path", "/home/someone/Recordings/meeting " + id + ".mp3"},
                                   {"audio_filename", "meeting " + id + ".mp3"},
                                   {"language", "en"},
                                   {"model", i % 3 ? "small" : "large-v3"},
                                   {"num_speakers", nullptr},
                                   {"enable_diarization", false},
                                   {"created_at", "2025-03-07T14:05:09.123456700+00:00"},
                                   {"tags", {"work", "weekly"}},
                                   {"edited", i % 4 == 0}};
            if (i % 10 == 0)
                meta["translations"] = {{{"filePath", (folder / "transcript_es.txt").string()},
                                         {"languageCode", "es"},
                                         {"languageName", "Spanish"}}};
            write(folder / "metadata.json", meta.dump(2));
            write(folder / "transcript.txt", "[00:00:00 - 00:00:05] Speaker 1: hello\n");
            if (i % 2 == 0)
                write(folder / ("meeting " + id + ".mp3"), "");
        }
        // Records of files changed within the last seconds are read again on
        // every listing; a user's library is older than that.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    }
    ~Library() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Library& library() {
    static Library instance;
    return instance;
}

void BM_ListTranscriptions(benchmark::State& state) {
    library();
    for (auto _ : state) {
        auto list = qv::list_transcriptions(user, std::nullopt);
        if (!list.ok() || list->size() != item_count)
            state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_ListTranscriptions)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(11);

// The whole command as the dispatcher runs it, with the compact answer text;
// cold drops the kept records before each run.
void BM_ListTranscriptionsCommand(benchmark::State& state) {
    library();
    qv::CommandTable table;
    qv::register_storage_commands(table);
    qv::AppState app;
    (void)app.user.active_user_id.with([](auto& id) { id = user; });
    NullHost host;
    qv::CommandArgs args("list_transcriptions", qv::Json::object());
    bool cold = state.range(0) != 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            qv::forget_listings();
            state.ResumeTiming();
        }
        qv::CommandCall call{args, app, host};
        auto answer = table.find("list_transcriptions")->body(call);
        if (!answer.ok())
            state.SkipWithError("command failed");
        // What the dispatcher sends: the body's own text when it wrote one.
        auto text = call.encoded_answer ? std::move(*call.encoded_answer) : answer->dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ListTranscriptionsCommand)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(11);

// The floor: on 8 threads, stat each item's transcript and read its
// metadata.json by plain paths.
void BM_Floor8ThreadStatRead(benchmark::State& state) {
    const auto& items = library().items;
    for (auto _ : state) {
        std::atomic<size_t> next{0}, bytes{0};
        auto work = [&] {
            char buffer[4096];
            for (size_t i = next++; i < items.size(); i = next++) {
                struct stat info {};
                if (::stat((items[i] / "transcript.txt").c_str(), &info) != 0)
                    continue;
                int fd = ::open((items[i] / "metadata.json").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    continue;
                for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                    bytes += static_cast<size_t>(n);
                ::close(fd);
            }
        };
        std::vector<std::thread> threads;
        for (int t = 1; t < 8; ++t)
            threads.emplace_back(work);
        work();
        for (auto& thread : threads)
            thread.join();
        benchmark::DoNotOptimize(bytes.load());
    }
}
BENCHMARK(BM_Floor8ThreadStatRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(11);

// The answer's share: records to JSON, and JSON to the compact text.
void BM_EncodeListing(benchmark::State& state) {
    library();
    auto list = qv::list_transcriptions(user, std::nullopt);
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = *list;
        state.ResumeTiming();
        auto out = qv::transcriptions_json(std::move(copy));
        if (state.range(0))
            benchmark::DoNotOptimize(out.dump());
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EncodeListing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    qv::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double floor = reporter.medians["BM_Floor8ThreadStatRead"];
    auto ratio = [&](const char* what, const std::string& name) {
        if (double ms = reporter.medians[name]; ms > 0 && floor > 0)
            std::printf("%s: %.1f ms, %.2f x the floor (8-thread stat + read: %.1f ms)\n", what, ms, ms / floor, floor);
    };
    std::printf("\n");
    ratio("list_transcriptions command", "BM_ListTranscriptionsCommand/cold:0");
    ratio("list_transcriptions command, cold", "BM_ListTranscriptionsCommand/cold:1");
    ratio("uncached scan (list_transcriptions)", "BM_ListTranscriptions");
    benchmark::Shutdown();
    return 0;
}
