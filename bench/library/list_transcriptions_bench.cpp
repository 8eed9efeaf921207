// Listing a library of 10,000 transcriptions: every call reads each item's
// metadata.json afresh (nothing is cached), so this is what the library
// screens wait for when they load or switch workspace.

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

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
    Library() {
        std::string pattern = (fs::temp_directory_path() / "qv-bench-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        ::setenv("APP_DATA_DIR", (root / "appdata").c_str(), 1);
        (void)qv::create_workspace(user, "Work", "#112233");
        for (int i = 0; i < item_count; ++i) {
            std::string id = std::to_string(1700000000000LL + i * 1000LL);
            auto folder = root / "appdata" / "transcripts" / user / (i % 2 ? "work" : "personal") / "Transcriptions" / id;
            fs::create_directories(folder);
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
BENCHMARK(BM_ListTranscriptions)->Unit(benchmark::kMillisecond);

// The whole command as the dispatcher runs it, with the compact answer text.
void BM_ListTranscriptionsCommand(benchmark::State& state) {
    library();
    qv::CommandTable table;
    qv::register_storage_commands(table);
    qv::AppState app;
    (void)app.user.active_user_id.with([](auto& id) { id = user; });
    NullHost host;
    qv::CommandArgs args("list_transcriptions", qv::Json::object());
    for (auto _ : state) {
        qv::CommandCall call{args, app, host};
        auto answer = table.find("list_transcriptions")->body(call);
        if (!answer.ok())
            state.SkipWithError("command failed");
        // What the dispatcher sends: the body's own text when it wrote one.
        auto text = call.encoded_answer ? std::move(*call.encoded_answer) : answer->dump();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_ListTranscriptionsCommand)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
