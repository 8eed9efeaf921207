// The real main in subtitle mode, started by the runner as the host starts
// it: a scripted tiny model, a video made by FFmpeg.
#include <algorithm>
#include <mutex>

#include <gtest/gtest.h>

#include "host/core/subprocess.h"
#include "host/subtitles/generation.h"
#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;

#if defined(QV_MAIN_PROGRAM) && defined(QV_TINY_MODEL_GEN)

// Each word is paired with its start in seconds and carries its own leading space. The first
// segment has four words, one more than the limit of 3 set below, so it has to come back split
// after " le"; the second has two and stays whole.
constexpr const char* script_json =
    R"({"language":"fr","segments":[{"start":0,"end":2,"words":[[" Bonjour",0],[" tout",0.6],[" le",1.2],[" monde.",1.5]]},)"
    R"({"start":2,"end":4,"words":[[" Deux",2],[" mots.",3]]}]})";

// A failed ASSERT_ leaves only this helper, not the calling test, which then goes on and fails at
// the step that needed the output. The child's stderr is the message for a bad exit.
void run_ok(ProcessSpec spec) {
    auto run = run_captured(std::move(spec));
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_TRUE(run->status.success()) << run->err;
}

TEST_F(SubtitlesTest, RealMainFillsANewProject) {
    fs::path app = tmp.path / "app";
    fs::create_directories(app / "resources" / "brevin");
    fs::copy_file(QV_MAIN_PROGRAM, app / "resources" / "brevin" / "main");
    fs::permissions(app / "resources" / "brevin" / "main", fs::perms::owner_all);

    write_text(tmp.path / "script.json", script_json);
    // The folder name has to match options.model below, and app_data() is also what APP_DATA_DIR
    // hands to main.
    fs::create_directories(app_data() / "models" / "base");
    ProcessSpec gen;
    gen.program = QV_TINY_MODEL_GEN;
    gen.args = {(app_data() / "models" / "base" / "ggml-base.bin").string(), (tmp.path / "script.json").string()};
    run_ok(gen);
    fs::path video = tmp.path / "media" / "Interview.mp4";
    fs::create_directories(video.parent_path());
    ProcessSpec ffmpeg;
    ffmpeg.program = "/usr/bin/ffmpeg";
    // The silent audio source has no end of its own, so -t bounds the file. At 4.5 seconds the
    // video outlasts the script by half a second, which keeps the two apart: the duration event
    // shows 4.5, the last segment ends at 4.0.
    ffmpeg.args = {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=4.5", "-f",
                   "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "4.5", "-c:v", "libx264", "-c:a", "aac",
                   video.string()};
    run_ok(ffmpeg);

    LauncherContext ctx = bare_context(app / "qv", tmp.path / "cwd");
    ctx.app_data = app_data();
    ctx.environment = current_environment();
    ctx.environment["APP_DATA_DIR"] = app_data().string();
    ctx.environment["QV_ENGINE_THREADS"] = "1";
    ctx.environment["OMP_WAIT_POLICY"] = "PASSIVE";
    std::mutex mutex;
    std::vector<std::string> events;
    SubtitleGenerationServices services{ctx, state.transcription, state.user,
                                        [&](std::string_view event, const Json& payload) {
                                            // The reader threads call this, so appends are locked
                                            // against each other.
                                            std::lock_guard lock(mutex);
                                            events.push_back(std::string(event) + " " + payload.dump());
                                        }};
    SubtitleGenerationOptions options;
    options.video_path = video.string();
    options.model = "base";
    options.max_words_per_segment = 3;
    options.max_segment_duration = 3.5f;
    options.force_cpu = true;

    auto result = generate_subtitles(services, options);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(result->success) << result->error.value_or("");
    ASSERT_TRUE(result->segments);
    std::vector<std::string> texts;
    for (const auto& segment : *result->segments)
        texts.push_back(segment.text);
    // With three words at most, "Bonjour tout le" is full and "monde." moves to a segment of its
    // own. "Deux mots." is not joined to it, since it belongs to the next scripted segment.
    EXPECT_EQ(texts, (std::vector<std::string>{"Bonjour tout le", "monde.", "Deux mots."}));
    EXPECT_EQ(result->segments->back().end_time, 4.0);

    // 4.5 seconds rounds up to 5 for the formatted text, while the number keeps its fraction.
    EXPECT_NE(std::find(events.begin(), events.end(),
                        R"(subtitle-generation-duration {"duration":4.5,"durationFormatted":"00:05"})"),
              events.end());
    // Only the event name is matched, because the percentages and messages are main's own choice.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("subtitle-generation-progress ", 0) == 0; }));

    fs::path project = subtitles_dir() / *result->subtitle_id;
    auto metadata = nlohmann::json::parse(read_text(project / "metadata.json"));
    EXPECT_EQ(metadata["duration"], "00:05");
    EXPECT_EQ(metadata["video_filename"], "Interview");
    EXPECT_EQ(result->video_path, (project / "Interview.mp4").string());

    // The editor's round trip over the file main wrote.
    auto loaded = load_subtitles(state.user, state.grants, *result->subtitle_path);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, *result->segments);
}

#endif

}  // namespace
}  // namespace qv
