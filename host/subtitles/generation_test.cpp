/*
 * Runs generate_subtitles against a fake main that obeys a short scenario text, so each test
 * decides what the child prints, writes and returns. The fixture builds a packaged layout in a
 * temporary folder; a run then claims the transcription slot, files a project with a video copy
 * and metadata, starts the child and turns its output into events and a result. Tests compare that
 * result with the files on disk, the collected events and the shared transcription state. The
 * state has a single slot, so runs within a test must follow one another unless a refusal is the
 * point.
 */
#include "host/subtitles/generation.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "host/backend/job_slot.h"
#include "host/subtitles/projects.h"
#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;

// Kept on one line because a scenario is read line by line. In `write $2` the $2 is main's second
// argument, the output path, so this text becomes the project's subtitles.json.
constexpr const char* one_segment = R"([{"id":"0","start_time":0.0,"end_time":1.5,"text":"Hello"}])";

// A packaged layout: the host at <tmp>/app/qv, the fake main beside it in
// resources/brevin, the video in <tmp>/media.
class GenerationTest : public SubtitlesTest {
public:
    void SetUp() override {
        SubtitlesTest::SetUp();
        ctx = bare_context(tmp.path / "app" / "qv", tmp.path / "cwd");
        ctx.app_data = app_data();
        write_text(video(), "not really a video");
        // The default scenario succeeds with one segment. A test that needs other behaviour
        // installs its own over it before calling run().
        install_main(std::string("write $2 ") + one_segment + "\n");
    }

    fs::path backend_root() const { return tmp.path / "app"; }
    fs::path main_program() const { return backend_root() / "resources" / "brevin" / "main"; }
    void install_main(const std::string& scenario) { install_fake(main_program(), scenario); }
    // Two dots on purpose: the copy keeps the full name, while the recorded video_filename loses
    // only the last extension and becomes "clip.final".
    fs::path video() const { return tmp.path / "media" / "clip.final.mp4"; }

    SubtitleGenerationOptions options() const {
        SubtitleGenerationOptions o;
        o.video_path = video().string();
        return o;
    }

    // The launcher context is copied into the services, whereas the transcription state and the
    // user are references to the fixture's own. A test may therefore alter the launcher of one run
    // freely, but every run competes for the same slot.
    SubtitleGenerationServices services() {
        SubtitleGenerationServices s{ctx, state.transcription, state.user,
                                     [this](std::string_view event, const Json& payload) {
                                         std::lock_guard lock(mutex);
                                         events.push_back(std::string(event) + " " + payload.dump());
                                     }};
        s.reader_grace = std::chrono::milliseconds(200);
        return s;
    }
    // Gives one run a scenario of its own through the environment, leaving the one installed
    // beside main for other runs. That lets a test hold one generation in a wait while run() still
    // uses the usual scenario. Only the copied launcher is changed, not ctx.
    SubtitleGenerationServices services_for(const std::string& name, const std::string& scenario) {
        fs::path file = tmp.path / (name + ".scenario");
        write_text(file, scenario);
        auto s = services();
        s.launcher.environment["QV_FAKE_SCENARIO"] = file.string();
        return s;
    }

    Result<SubtitleGenerationResult> run(const SubtitleGenerationOptions& o) { return generate_subtitles(services(), o); }
    Result<SubtitleGenerationResult> run() { return run(options()); }

    // With the error code, a missing subtitles folder gives an empty list instead of an exception.
    // The sort makes front and back depend on the names rather than on directory order.
    std::vector<fs::path> projects() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(subtitles_dir(), ec))
            out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    nlohmann::json metadata(const fs::path& project) const {
        return nlohmann::json::parse(read_text(project / "metadata.json"));
    }
    // Dereferences the lock without checking it, so it must not be used once a test has poisoned
    // the flag.
    bool running() {
        auto flag = state.transcription.is_running.lock();
        return **flag;
    }
    // Empty when no child is recorded, which is also what a finished run has to leave behind.
    std::optional<uint32_t> recorded_pid() {
        auto pid = state.transcription.process_id.lock();
        return **pid;
    }

    LauncherContext ctx;
    // Guards events while reader threads append to it. Tests look at the list only after the run
    // has returned.
    std::mutex mutex;
    std::vector<std::string> events;
};

TEST_F(GenerationTest, ArgumentsOfMainAndTheMetadataFollowTheOptions) {
    fs::path record = tmp.path / "record.json";
    // `record` saves the child's argv and working directory as JSON for the checks below. The
    // empty array written afterwards is a valid subtitle file, so these runs succeed without any
    // segments.
    install_main("record " + record.string() + "\nwrite $2 []\n");
    const struct {
        const char* name;
        std::function<void(SubtitleGenerationOptions&)> set;
        std::vector<std::string> flags;  // after video, output, mode flags
        // A double, because the metadata holds the float widened: 2.7f is recorded as
        // 2.700000047683716, although main receives the shortest text, 2.7. Infinity has no JSON
        // number and is dumped as null, hence the optional.
        std::optional<double> recorded_max_duration;  // none: null
        uint32_t recorded_max_words;
    } cases[] = {
        {"nothing given: the defaults are recorded, not passed", [](auto&) {}, {}, 3.5, 12},
        {"auto language passes nothing", [](auto& o) { o.language = "auto"; }, {}, 3.5, 12},
        {"any other language is passed", [](auto& o) { o.language = "Auto"; }, {"--language", "Auto"}, 3.5, 12},
        {"an empty model name is still passed", [](auto& o) { o.model = ""; }, {"--model", ""}, 3.5, 12},
        {"every option, in order",
         [](auto& o) {
             o.force_cpu = true;
             o.max_segment_duration = 2.5f;
             o.max_words_per_segment = 7;
             o.language = "en";
             o.model = "tiny";
         },
         {"--model", "tiny", "--language", "en", "--max-words", "7", "--max-duration", "2.5", "--force-cpu"},
         2.5,
         7},
        {"a whole duration has no fraction", [](auto& o) { o.max_segment_duration = 4.0f; }, {"--max-duration", "4"},
         4.0, 12},
        {"a 32-bit duration is widened in the metadata", [](auto& o) { o.max_segment_duration = 2.7f; },
         {"--max-duration", "2.7"}, 2.700000047683716, 12},
        {"a tiny duration has no exponent", [](auto& o) { o.max_segment_duration = 0.0001f; },
         {"--max-duration", "0.0001"}, static_cast<double>(0.0001f), 12},
        {"an infinite duration is recorded as null",
         [](auto& o) { o.max_segment_duration = std::numeric_limits<float>::infinity(); }, {"--max-duration", "inf"},
         std::nullopt, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the project of the previous case, so that exactly one can be expected after the
        // run.
        fs::remove_all(app_data());
        auto o = options();
        c.set(o);
        auto result = run(o);
        ASSERT_TRUE(result.ok()) << result.error();
        ASSERT_TRUE(result->success) << result->error.value_or("");
        ASSERT_EQ(projects().size(), 1u);
        fs::path project = projects()[0];

        auto recorded = nlohmann::json::parse(read_text(record));
        // argv[0] is the program itself. The video argument is the copy inside the project, not
        // the chosen file, and the case's own flags come after the two fixed mode flags.
        std::vector<std::string> expected = {main_program().string(), (project / "clip.final.mp4").string(),
                                             (project / "subtitles.json").string(), "--subtitle-mode",
                                             "--no-diarization"};
        expected.insert(expected.end(), c.flags.begin(), c.flags.end());
        EXPECT_EQ(recorded["argv"].get<std::vector<std::string>>(), expected);
        EXPECT_EQ(recorded["cwd"], backend_root().string());

        auto meta = metadata(project);
        EXPECT_EQ(meta["subtitle_id"], project.filename().string());
        EXPECT_EQ(meta["video_path"], (project / "clip.final.mp4").string());
        EXPECT_EQ(meta["original_video_path"], video().string());
        EXPECT_EQ(meta["video_filename"], "clip.final");
        EXPECT_EQ(meta["max_words_per_segment"], c.recorded_max_words);
        if (c.recorded_max_duration)
            EXPECT_EQ(meta["max_segment_duration"].get<double>(), *c.recorded_max_duration);
        else
            EXPECT_TRUE(meta["max_segment_duration"].is_null());
        // The metadata keeps the language as it was given: "auto" adds no argument for main but is
        // still recorded as "auto". Null appears only when the option is absent.
        EXPECT_EQ(meta["language"], o.language ? nlohmann::json(*o.language) : nlohmann::json(nullptr));
        EXPECT_EQ(meta["workspace_id"], "personal");
        EXPECT_TRUE(meta["created_at"].is_string());
        EXPECT_EQ(read_text(project / "clip.final.mp4"), "not really a video");
    }
}

TEST_F(GenerationTest, OptionsAreReadStrictly) {
    // The document lives only for this call. The options own their strings, so they can be
    // returned after it is gone.
    auto read = [](const std::string& text) {
        auto doc = parse_json_document(text);
        return read_subtitle_generation_options(doc->root(), &*doc);
    };
    auto ok = read(R"({"video_path":"v.mp4","language":null,"model":null,"max_words_per_segment":null,
                       "max_segment_duration":3,"unknown":1})");
    ASSERT_TRUE(ok.ok()) << ok.error();
    // A whole JSON number is accepted where a float is wanted.
    EXPECT_EQ(ok->max_segment_duration, 3.0f);
    EXPECT_FALSE(ok->force_cpu);
    EXPECT_FALSE(ok->max_words_per_segment);
    // 1e300 lies far above the largest 32-bit float, about 3.4e38, and turns into infinity instead
    // of being refused.
    auto huge = read(R"({"video_path":"v","max_segment_duration":1e300})");
    ASSERT_TRUE(huge.ok());
    EXPECT_TRUE(std::isinf(*huge->max_segment_duration));
    // The second string is just a fragment looked for in the error. The word count must be a whole
    // number that is not negative, a null force_cpu is no substitute for false, and a repeated key
    // is refused rather than letting the last one win.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"language":"en"})", "missing key `video_path`"},
        {R"({"video_path":"v","force_cpu":null})", "`force_cpu`"},
        {R"({"video_path":"v","max_words_per_segment":-1})", "`max_words_per_segment`"},
        {R"({"video_path":"v","max_words_per_segment":2.5})", "`max_words_per_segment`"},
        {R"({"video_path":"v","video_path":"w"})", "duplicate key `video_path`"},
    };
    for (const auto& [text, cause] : refused) {
        auto r = read(text);
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_NE(r.error().find(cause), std::string::npos) << r.error();
    }
}

TEST_F(GenerationTest, VideoNamesAndPathsThatCannotBeCopied) {
    EXPECT_EQ(video_copy_name("/m/clip.final.mp4"), "clip.final.mp4");
    // A trailing slash is skipped, so the last real component counts.
    EXPECT_EQ(video_copy_name("/m/noext/"), "noext");
    // Starting with "subtitles" is no clash by itself; these two names end in .mp4 and are kept,
    // while the .json names in the loop below belong to the project's own files.
    EXPECT_EQ(video_copy_name("/m/subtitles_final.mp4"), "subtitles_final.mp4");
    EXPECT_EQ(video_copy_name("/m/subtitles.mp4"), "subtitles.mp4");
    // The first three would overwrite project files, the next three have no usable last component,
    // and the byte \xff makes the last one invalid UTF-8.
    for (const char* taken : {"/m/metadata.json", "/m/subtitles.json", "/m/subtitles_de.json", "/", "", "/m/..",
                              "/m/\xff.mp4"})
        EXPECT_EQ(video_copy_name(taken), "video") << taken;
    // The length is given because a view built from the bare literal would stop at the embedded
    // null, after "/m/a", and the name would look usable.
    EXPECT_EQ(video_copy_name(std::string_view("/m/a\0b.mp4", 10)), "video");

    fs::path record = tmp.path / "record.json";
    install_main("record " + record.string() + "\nwrite $2 []\n");
    // The copy keeps the video's own name.
    write_text(tmp.path / "media" / "subtitles_final.mp4", "final cut");
    auto named = options();
    named.video_path = (tmp.path / "media" / "subtitles_final.mp4").string();
    auto kept = run(named);
    ASSERT_TRUE(kept.ok() && kept->success);
    fs::path copy = subtitles_dir() / *kept->subtitle_id / "subtitles_final.mp4";
    EXPECT_EQ(kept->video_path, copy.string());
    EXPECT_EQ(read_text(copy), "final cut");
    EXPECT_EQ(metadata(copy.parent_path())["video_filename"], "subtitles_final");
    EXPECT_EQ(nlohmann::json::parse(read_text(record))["argv"][1], copy.string());
    // Clears the first project so that projects().back() below can only be the next one.
    fs::remove_all(app_data());

    // A relative path is made absolute: main runs in the back-end root.
    write_text(tmp.path / "cwd" / "noext", "v");
    auto o = options();
    o.video_path = "noext";
    auto result = run(o);
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->success);
    auto project = projects().back();
    EXPECT_EQ(metadata(project)["video_filename"], "noext");
    // original_video_path stays exactly as chosen, even when relative; only the path passed to
    // main is made absolute.
    EXPECT_EQ(metadata(project)["original_video_path"], "noext");
    EXPECT_EQ(read_text(project / "noext"), "v");

    // A missing video still runs, on the chosen path made absolute.
    fs::remove_all(app_data());
    o.video_path = "gone.mp4";
    result = run(o);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->success);
    // Relative paths are resolved against the working directory given to the launcher context,
    // tmp/cwd, not that of the test process.
    fs::path absolute = tmp.path / "cwd" / "gone.mp4";
    EXPECT_EQ(result->video_path, absolute.string());
    EXPECT_EQ(nlohmann::json::parse(read_text(record))["argv"][1], absolute.string());
    project = projects().back();
    EXPECT_EQ(metadata(project)["video_path"], absolute.string());
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(project))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"metadata.json", "subtitles.json"})) << "no copy, no leftovers";
}

TEST_F(GenerationTest, MarkerLinesBecomeEventsAndDurationReachesTheMetadata) {
    // Progress counts on both streams, duration only on stdout. Ignored here are a negative and a
    // fractional percentage, a progress line without a message, a duration that is no number and
    // the duration sent to stderr. The message is everything after the second colon, so
    // "Transcribing: part 2" keeps its own colon.
    install_main(std::string("out PROGRESS:45:Transcribing: part 2\n"
                             "err PROGRESS:7:on stderr\n"
                             "out PROGRESS:-5:x\n"
                             "out PROGRESS:4.5:x\n"
                             "out PROGRESS:45\n"
                             "out DURATION:abc\n"
                             "err DURATION:9\n"
                             "out DURATION:59.4\n"
                             "out DURATION:59.5\n"
                             "out DURATION:3599.5\n"
                             "out DURATION:90061\n"
                             "out DURATION:3725\n"
                             "write $2 ") +
                 one_segment + "\n");
    auto result = run();
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->success);
    // Formatting rounds to whole seconds first: 59.4 gives 00:59, but 59.5 becomes 60 and carries
    // over to 01:00, as 3599.5 carries to 1:00:00. Hours appear only when needed, have no leading
    // zero and do not wrap into days: 90061 is 25 hours, 1 minute and 1 second.
    std::vector<std::string> expected = {
        R"(subtitle-generation-progress {"message":"Transcribing: part 2","progress":45})",
        R"(subtitle-generation-progress {"message":"on stderr","progress":7})",
        R"(subtitle-generation-duration {"duration":59.4,"durationFormatted":"00:59"})",
        R"(subtitle-generation-duration {"duration":59.5,"durationFormatted":"01:00"})",
        R"(subtitle-generation-duration {"duration":3599.5,"durationFormatted":"1:00:00"})",
        R"(subtitle-generation-duration {"duration":90061.0,"durationFormatted":"25:01:01"})",
        R"(subtitle-generation-duration {"duration":3725.0,"durationFormatted":"1:02:05"})",
    };
    // Stdout and stderr are read by separate threads, so the order between their events is not
    // fixed. Both lists are sorted before they are compared.
    auto got = events;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    // 3725 seconds is 1 hour, 2 minutes and 5 seconds. It comes after the larger 90061, so the
    // last accepted value wins, not the greatest.
    EXPECT_EQ(metadata(projects()[0])["duration"], "1:02:05") << "the last duration line";
}

TEST_F(GenerationTest, TheResultFollowsTheExitAndTheOutputFile) {
    const struct {
        const char* name;
        std::string scenario;
        bool success;
        // An empty string and none differ: a failed run that printed no errors reports "", a
        // success reports none. Marker lines sent to stderr stay in the error text, while stdout
        // does not enter it.
        std::optional<std::string> error;
        bool has_segments;
    } cases[] = {
        {"success", std::string("write $2 ") + one_segment + "\n", true, std::nullopt, true},
        {"exit 0 without the file or errors", "out nothing\n", false, "", false},
        {"non-zero exit: the error lines",
         std::string("err first\nout ignored\nerr PROGRESS:5:second\nwrite $2 ") + one_segment + "\nexit 3\n", false,
         "first\nPROGRESS:5:second", false},
        {"killed by a signal", "err dying\nrecord " + (tmp.path / "ready").string() + "\nwait-signal\n", false, "dying",
         false},
        {"an unparsable file still succeeds", "write $2 [{\"id\":1}]\n", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(app_data());
        install_main(c.scenario);
        // Runs on another thread because the signal case has to act while the child is still
        // waiting. The other cases simply collect the answer.
        std::future<Result<SubtitleGenerationResult>> pending =
            std::async(std::launch::async, [&] { return run(); });
        if (std::string_view(c.name) == "killed by a signal") {
            // The child writes this file itself right before it waits, so once it appears the
            // process is up and has already printed its error line.
            ASSERT_TRUE(appears(tmp.path / "ready"));
            ::kill(static_cast<pid_t>(*recorded_pid()), SIGTERM);
        }
        auto result = pending.get();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->success, c.success);
        EXPECT_EQ(result->error, c.error);
        // The id is reported even after a failure, once a project had been filed, although its
        // folder is gone and both paths are empty. Failures before the child runs give no id.
        ASSERT_TRUE(result->subtitle_id);
        fs::path project = subtitles_dir() / *result->subtitle_id;
        // A generation that did not succeed leaves no project behind.
        EXPECT_EQ(projects().size(), c.success ? 1u : 0u);
        EXPECT_EQ(fs::exists(project), c.success);
        if (c.success) {
            EXPECT_EQ(result->subtitle_path, (project / "subtitles.json").string());
            EXPECT_EQ(result->video_path, (project / "clip.final.mp4").string());
        } else {
            EXPECT_EQ(result->subtitle_path, std::nullopt);
            EXPECT_EQ(result->video_path, std::nullopt);
        }
        EXPECT_EQ(result->segments.has_value(), c.has_segments);
        EXPECT_FALSE(running());
        EXPECT_FALSE(recorded_pid());
    }
}

TEST_F(GenerationTest, TheAnswerRecordHasItsKeysInOrder) {
    auto result = run();
    ASSERT_TRUE(result.ok());
    std::string id = *result->subtitle_id;
    fs::path project = subtitles_dir() / id;
    // Compared as text, since parsing into nlohmann::json would sort the keys and hide their
    // order.
    EXPECT_EQ(to_json(*result).dump(),
              R"({"success":true,"subtitle_id":")" + id + R"(","subtitle_path":")" + (project / "subtitles.json").string() +
                  R"(","video_path":")" + (project / "clip.final.mp4").string() +
                  R"(","duration":null,"segments":[{"id":"0","start_time":0.0,"end_time":1.5,"text":"Hello"}],"error":null})");
}

TEST_F(GenerationTest, FailuresBeforeTheChildRuns) {
    const struct {
        const char* name;
        // Breaks one thing in an otherwise working fixture. It gets the fixture as a parameter
        // because the table's lambdas capture nothing.
        std::function<void(GenerationTest&)> setup;
        std::string error;
        // True when the failure comes back as a result with success false, false when the call
        // itself returns an error.
        bool is_result;
    } cases[] = {
        {"no signed-in user", [](GenerationTest& t) { t.sign_out(); }, "No active user. Please log in first.", false},
        {"main missing", [](GenerationTest& t) { fs::remove(t.main_program()); },
         "Executable not found: neither main.exe in resources/brevin nor main.py in project root", true},
        {"project folder not creatable",
         [](GenerationTest& t) { write_text(t.subtitles_dir(), "a file in the folder's place"); },
         "Failed to create subtitles directory: Not a directory", true},
        {"main cannot start", [](GenerationTest& t) { chmod(t.main_program().c_str(), 0644); },
         "Failed to start Python: Permission denied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a working state again: the wipe also removes a file left in place
        // of the subtitles folder, the install restores a missing or non-executable main, and the
        // sign-in undoes the sign-out. Only then may setup break something.
        fs::remove_all(app_data());
        install_main("write $2 []\n");
        sign_in();
        c.setup(*this);
        auto result = run();
        if (c.is_result) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_FALSE(result->success);
            EXPECT_EQ(result->error, c.error);
            EXPECT_EQ(result->subtitle_id, std::nullopt);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_FALSE(running());
        std::error_code ec;
        // The folder may not exist, or may be a plain file in the case that blocks its creation,
        // so the listing is checked only when there is a directory.
        if (fs::is_directory(subtitles_dir(), ec))
            EXPECT_TRUE(projects().empty()) << "no project folder stays behind";

        // The slot is free again.
        fs::remove_all(app_data());
        install_main("write $2 []\n");
        sign_in();
        // A second run shows that the claim itself was released, not merely that the flag reads
        // false.
        auto next = run();
        ASSERT_TRUE(next.ok());
        EXPECT_TRUE(next->success) << next->error.value_or("");
    }
}

TEST_F(GenerationTest, APoisonedRunningFlagIsAnError) {
    state.transcription.is_running.mark_poisoned_for_test();
    auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    // The flag is examined before anything is written, so the error leaves no folder behind.
    EXPECT_FALSE(fs::exists(subtitles_dir()));
}

TEST_F(GenerationTest, AGrandchildHoldingThePipesDoesNotHoldTheAnswer) {
    fs::path pid_file = tmp.path / "grandchild.pid";
    // The grandchild inherits main's output pipes and keeps them open after main has exited, so
    // waiting for their end alone would hold up the answer. Its pid goes to a file for the check
    // below.
    install_main("grandchild 600000 " + pid_file.string() + "\nwrite $2 []\n");
    auto result = run();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->success);
    EXPECT_TRUE(ended(std::stoi(read_text(pid_file)))) << "killed with the group";
}

TEST_F(GenerationTest, AnotherJobHoldingTheSlotRefusesAtOnce) {
    // Stays in scope to the end of the test and so keeps the slot taken for both runs below.
    auto other = SlotClaim::claim(state.transcription);
    ASSERT_TRUE(other.ok() && other->has_value());
    auto result = run();
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(to_json(*result).dump(),
              R"({"success":false,"subtitle_id":null,"subtitle_path":null,"video_path":null,"duration":null,"segments":null,"error":"Another process is already running"})");
    EXPECT_TRUE(running()) << "still the other job's";
    EXPECT_FALSE(fs::exists(subtitles_dir())) << "no folder created";
    // Refused before the user is looked at, too.
    sign_out();
    EXPECT_EQ(run()->error, "Another process is already running");
}

TEST_F(GenerationTest, CancelDuringARunEndsItAndTheCleanupSparesOnlyRunningProjects) {
    fs::path ready = tmp.path / "ready";
    // An older incomplete project from an earlier stop.
    write_text(subtitles_dir() / "1000" / "metadata.json", "{}");
    // The services are built in the capture, on the test's own thread, before the run starts. The
    // private scenario leaves this child waiting, while the later run() would use the default one
    // if it got that far.
    auto first = std::async(std::launch::async,
                            [&, s = services_for("first", "err about to wait\nrecord " + ready.string() +
                                                              "\nwait-signal\n")] {
                                return generate_subtitles(s, options());
                            });
    ASSERT_TRUE(appears(ready));
    // Relies on the new project's name sorting after "1000", the only other folder.
    fs::path project = projects().back();

    // The running project is incomplete but in use: only the old one goes.
    EXPECT_EQ(delete_incomplete_subtitle_projects(storage(), backend_root()), 1u);
    EXPECT_TRUE(fs::exists(project / "metadata.json"));
    EXPECT_FALSE(fs::exists(subtitles_dir() / "1000"));

    // Running, it is no finished project yet.
    auto listed = invoke("list_subtitle_projects");
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(*listed, Json::array());

    // A second generation is refused while the first runs.
    EXPECT_EQ(run()->error, "Another process is already running");

    EXPECT_EQ(*cancel_transcription(state.transcription), true);
    // The flag is already cleared when the cancel returns, before the first run has handed back
    // its result.
    EXPECT_FALSE(running());
    auto result = first.get();
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->success);
    // Since the child had started, the error is what it printed before it was stopped, not the
    // fixed cancellation text of a run that never spawned.
    EXPECT_EQ(result->error, "about to wait");
    EXPECT_EQ(result->subtitle_id, project.filename().string());
    EXPECT_EQ(*cancel_transcription(state.transcription), false) << "nothing left to cancel";

    // The stopped run took its folder with it; the cleanup finds nothing.
    EXPECT_FALSE(fs::exists(project));
    EXPECT_EQ(delete_incomplete_subtitle_projects(storage(), backend_root()), 0u);
}

TEST_F(GenerationTest, CancelBeforeTheSpawnStopsTheChildFromStarting) {
    fs::path record = tmp.path / "record.json";
    install_main("record " + record.string() + "\nwrite $2 []\n");
    auto s = services();
    // The hook fires after the project is filed and before any child exists. The cancel still
    // reports true, because the slot is claimed by then, and the run has to notice it without a
    // process to kill.
    s.before_spawn = [&] { EXPECT_EQ(*cancel_transcription(state.transcription), true); };
    auto result = generate_subtitles(s, options());
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "Subtitle generation cancelled");
    EXPECT_FALSE(fs::exists(record)) << "main never ran";
    EXPECT_FALSE(running());

    // The cancellation belongs to the run it hit and does not carry over to the next claim.
    auto next = run();
    ASSERT_TRUE(next.ok());
    EXPECT_TRUE(next->success);
}

TEST_F(GenerationTest, CollectedErrorOutputIsCapped) {
    // Each noise line has at least 15 characters, so the 5000 lines exceed 75000 bytes, far more
    // than the cap of 1024. The closing words can survive only if the oldest output is dropped
    // first.
    install_main("repeat 5000 err line {i} of noise\nerr the last words\nexit 1\n");
    auto s = services();
    s.output_cap = 1024;
    auto result = generate_subtitles(s, options());
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->error);
    EXPECT_LE(result->error->size(), 1024u);
    EXPECT_NE(result->error->find("the last words"), std::string::npos) << "the tail is kept";
}

}  // namespace
}  // namespace qv
