// Dictation on the host: the recorder's marker lines as events, and the
// three commands over the fake back-end program standing in for the
// recorder in a packaged layout.

#include "host/backend/dictation.h"

#include <signal.h>

#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/backend/test_support.h"
#include "host/shell/settings.h"
#include "host/updater/installer_launch.h"

namespace qv {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Serves both as the signed-in user and as the folder name that notes() expects.
constexpr const char* user_id = "offline-user";

// Records events as plain "name payload" strings that tests can compare directly. The mutex is
// needed because the relay calls the sink from the threads that read the recorder's output, while
// the test reads the list from its own.
class Events {
public:
    EmitEvent sink() {
        // The sink captures this object, so an Events must outlive every relay that uses it.
        return [this](std::string_view event, const Json& payload) {
            std::lock_guard lock(mutex_);
            list_.push_back(std::string(event) + " " + payload.dump());
        };
    }
    std::vector<std::string> list() {
        // The copy is made under the lock, so a test can inspect it while more events arrive.
        std::lock_guard lock(mutex_);
        return list_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> list_;
};

// Feeds one line at a time and compares the full list of events, so a line that should be ignored
// must produce an empty list, not just lack a certain event.
TEST(DictationRelay, TurnsMarkerLinesIntoEvents) {
    struct Case {
        // Chooses the handler, since the same marker means something on one stream and nothing on
        // the other.
        bool on_stderr;
        std::string line;
        std::vector<std::string> events;
    };
    // Builds the expected JSON by joining text without escaping, so the messages used in the table
    // must not contain quotes or backslashes.
    const auto status = [](const std::string& s, const std::string& m) {
        return "dictation-status {\"message\":\"" + m + "\",\"status\":\"" + s + "\"}";
    };
    // Accepted forms stand beside near misses: "READY" beside "READY ", and 2147483647, the
    // largest 32-bit value, beside 2147483648, which is dropped. An empty status is accepted in
    // "STATUS::no status", while an empty text in "TEXT:1:" is not.
    const std::vector<Case> cases = {
        {false, "READY", {status("ready", "Ready to record")}},
        {false, "READY ", {}},
        {false, "ready", {}},
        {false, "STATUS:listening:Listening...", {status("listening", "Listening...")}},
        {false, "STATUS:loading:Model: base", {status("loading", "Model: base")}},
        {false, "STATUS::no status", {status("", "no status")}},
        {false, "STATUS:loading", {}},
        {false, "TEXT:0:Hello: world", {"dictation-text {\"lineNumber\":0,\"text\":\"Hello: world\"}"}},
        {false, "TEXT:+2:two", {"dictation-text {\"lineNumber\":2,\"text\":\"two\"}"}},
        {false, "TEXT:-1:minus", {"dictation-text {\"lineNumber\":-1,\"text\":\"minus\"}"}},
        {false, "TEXT:2147483647:max", {"dictation-text {\"lineNumber\":2147483647,\"text\":\"max\"}"}},
        {false, "TEXT:2147483648:over", {}},
        {false, "TEXT:one:x", {}},
        {false, "TEXT:+-1:x", {}},
        {false, "TEXT:-:x", {}},
        {false, "TEXT:1:", {}},
        {false, "TEXT:1", {}},
        {false, "LINE_BREAK", {"dictation-line-break {}"}},
        {false, "RESULT:all: of it",
         {"dictation-status {\"message\":\"Transcription complete\",\"status\":\"complete\",\"text\":\"all: of it\"}"}},
        {false, "ERROR:on the wrong stream", {}},
        {false, "PROGRESS:5:on the wrong stream", {}},
        {true, "PROGRESS:5:Loading model", {status("progress", "Loading model")}},
        {true, "PROGRESS:+5:plus", {status("progress", "plus")}},
        {true, "PROGRESS:-1:negative", {}},
        {true, "PROGRESS:x:not a number", {}},
        {true, "ERROR:Microphone capture failed", {status("error", "Microphone capture failed")}},
        {true, "READY", {}},
        {true, "plain error output", {}},
    };
    for (const auto& c : cases) {
        // A new list and relay for each row keep events of one case out of the next.
        Events events;
        DictationRelay relay(events.sink());
        c.on_stderr ? relay.stderr_line(c.line) : relay.stdout_line(c.line);
        EXPECT_EQ(events.list(), c.events) << c.line;
    }
}

TEST(DictationRelay, TheLastResultAndErrorLinesWin) {
    // With no event function the relay must still collect its texts, which this test relies on.
    DictationRelay relay(nullptr);
    // Before any RESULT line the text is empty.
    EXPECT_EQ(relay.final_text(), "");
    relay.stdout_line("RESULT:first");
    relay.stdout_line("RESULT:second");
    relay.stderr_line("ERROR:one");
    relay.stderr_line("ERROR:two");
    relay.stderr_line("plain lines are never collected");
    EXPECT_EQ(relay.final_text(), "second");
    EXPECT_EQ(relay.error_text(), "two");
}

TEST(AudioDevices, ReadsTheRecordersList) {
    // The first device has a key the reader does not know, which must be ignored; the second has a
    // negative id, which must be kept.
    auto devices = parse_audio_devices(
        R"([{"id":7,"name":"USB Microphone","isDefault":false,"extra":1},{"id":-1,"name":"Default","isDefault":true}])");
    ASSERT_TRUE(devices.ok()) << devices.error();
    EXPECT_THAT(*devices, ElementsAre(AudioDevice{7, "USB Microphone", false}, AudioDevice{-1, "Default", true}));
    EXPECT_EQ(audio_device_json((*devices)[0]).dump(), R"({"id":7,"name":"USB Microphone","isDefault":false})");
    // In order: an object instead of an array, a missing isDefault, a fractional id, an id of 2 to
    // the power 32 that does not fit 32 bits, text after the array, and empty input.
    for (const char* bad : {R"({"id":1})", R"([{"id":1,"name":"x"}])", R"([{"id":1.5,"name":"x","isDefault":true}])",
                            R"([{"id":4294967296,"name":"x","isDefault":true}])", "[] trailing", ""})
        EXPECT_FALSE(parse_audio_devices(bad).ok()) << bad;
}

// The fake recorder in a packaged layout.
class DictationTest : public ::testing::Test {
public:
    void SetUp() override {
        ctx = packaged_layout(tmp.path);
        (void)state.user.active_user_id.with([](auto& id) { id = user_id; });
    }
    // The environment belongs to the whole process, so a value left behind would reach the tests
    // that follow.
    void TearDown() override { ::unsetenv("APP_DATA_DIR"); }

    // Has to be the place where the launcher looks for a packaged program; otherwise
    // start_dictation answers with "Executable not found".
    fs::path recorder() const { return tmp.path / "app" / "resources" / "brevin" / "dictation"; }
    // Can be called again within a test to give the next run a different scenario.
    void install(const std::string& scenario) { install_fake(recorder(), scenario); }
    // The folder expected for the fixture's user, who has chosen no workspace and so records into
    // "personal".
    fs::path notes() const { return tmp.path / "appdata" / "transcripts" / user_id / "personal" / "Voice Notes"; }

    DictationServices services() {
        DictationServices s{ctx, state.dictation, state.user, events.sink()};
        // Shorter than the default of 1000 ms, to limit how long a run may wait for its output
        // readers.
        s.reader_grace = 200ms;
        return s;
    }

    // Starts a recording on its own thread; answers once it has ended.
    std::future<Result<DictationResult>> start(const std::string& model = "base") {
        // The async policy forces a separate thread, so the test can cancel while the recording
        // blocks. The model is captured by value because the caller's string may be gone by the
        // time the thread reads it.
        return std::async(std::launch::async, [this, model] { return start_dictation(services(), model); });
    }

    // Empty when no recorder is recorded in the slot. The lock is held only for this read, so
    // polling does not keep the job from updating the state.
    std::optional<uint32_t> recorded_pid() {
        auto pid = state.dictation.process_id.lock();
        return **pid;
    }

    // The scenario's "await" files let a test hold the recorder at a step.
    fs::path gate(const std::string& name) const { return tmp.path / name; }
    // The recorder reached the gate and its start is recorded.
    bool wait_for_file(const fs::path& file) {
        // The file alone is not enough: the recorder may create it before the host has stored its
        // process id, and a cancel at that moment would not test a running recorder. The loop
        // polls up to 2000 times at 5 ms, about 10 seconds, before giving up.
        if (!appears(file))
            return false;
        for (int i = 0; i < 2000 && !recorded_pid(); ++i)
            std::this_thread::sleep_for(5ms);
        return recorded_pid().has_value();
    }

    TempDir tmp;
    LauncherContext ctx;
    AppState state;
    Events events;
};

// Runs the recorder to its end without a stop and checks how exit status, RESULT and ERROR lines
// and the audio file combine into the answer.
TEST_F(DictationTest, AnswersFollowTheRecordersEnd) {
    struct Case {
        const char* name;
        std::string scenario;
        bool success;
        std::optional<std::string> text, error;
        bool audio;
    };
    // $4 in a scenario is the recorder's fourth argument, the recording path, so "write $4 RIFF"
    // creates the audio file. Rows without it expect no audio_path. The fourth row keeps the text
    // "half" although the run failed, and the fifth shows that stderr output without the ERROR
    // marker is not used as the error.
    const std::vector<Case> cases = {
        {"normal end", "write $4 RIFF\nout READY\nout RESULT:Hello world.\nexit 0", true, "Hello world.", std::nullopt,
         true},
        {"no result line", "write $4 RIFF\nexit 0", true, "", std::nullopt, true},
        {"no recording file", "out RESULT:x\nexit 0", true, "x", std::nullopt, false},
        {"error then exit 1", "out RESULT:half\nerr ERROR:Microphone capture failed\nexit 1", false, "half",
         "Microphone capture failed", false},
        {"exit 1 without error line", "err something broke\nexit 1", false, "", "Dictation process failed", false},
        {"the last error line", "err ERROR:one\nerr ERROR:two\nexit 3", false, "", "two", false},
    };
    for (const auto& c : cases) {
        install(c.scenario);
        auto result = start_dictation(services(), "base");
        // The outer result is ok even for failed recordings; the failure is told by the success
        // field inside it.
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
        EXPECT_EQ(result->success, c.success) << c.name;
        EXPECT_EQ(result->text, c.text) << c.name;
        EXPECT_EQ(result->error, c.error) << c.name;
        EXPECT_EQ(result->audio_path.has_value(), c.audio) << c.name;
        if (result->audio_path) {
            // The file name holds the time and cannot be predicted, so only its folder and ending
            // are compared.
            EXPECT_EQ(fs::path(*result->audio_path).parent_path(), notes()) << c.name;
            EXPECT_THAT(*result->audio_path, ::testing::EndsWith("_audio.wav"));
        }
        // The slot must be empty again after success and failure alike, or the next row's start
        // would be refused.
        EXPECT_FALSE(recorded_pid()) << c.name;
    }
    // An absent error has to appear as null instead of being left out.
    EXPECT_EQ(to_json(DictationResult{true, "t", std::nullopt, "/a.wav"}).dump(),
              R"({"success":true,"text":"t","error":null,"audio_path":"/a.wav"})");
}

TEST_F(DictationTest, RelaysEventsInOrderStartingWithInitializing) {
    // All the markers go to stdout on purpose: each stream has its own reader thread, so an order
    // across both streams would not be fixed.
    install("out READY\nout STATUS:listening:Listening...\nout TEXT:0:Hel\nout TEXT:0:Hello.\nout LINE_BREAK\n"
            "out RESULT:Hello.\nexit 0");
    ASSERT_TRUE(start_dictation(services(), "base").ok());
    // ElementsAre checks order and count, so an extra or repeated event fails as well. The first
    // event comes from the host, before the recorder has printed anything.
    EXPECT_THAT(events.list(),
                ElementsAre(R"(dictation-status {"message":"Initializing...","status":"starting"})",
                            R"(dictation-status {"message":"Ready to record","status":"ready"})",
                            R"(dictation-status {"message":"Listening...","status":"listening"})",
                            R"(dictation-text {"lineNumber":0,"text":"Hel"})",
                            R"(dictation-text {"lineNumber":0,"text":"Hello."})", "dictation-line-break {}",
                            R"(dictation-status {"message":"Transcription complete","status":"complete","text":"Hello."})"));
}

TEST_F(DictationTest, ArgumentsNameTheRecordingAndTheChosenMicrophone) {
    // The fake writes the arguments it received to a file, which shows what really reached the
    // child process.
    install("record " + gate("argv.json").string() + "\nexit 0");
    ASSERT_TRUE(start_dictation(services(), "small").ok());
    // argv[0] is the program itself.
    auto args = nlohmann::json::parse(read_text(gate("argv.json")))["argv"];
    // Seven are the program plus three option pairs. No microphone has been saved yet, so there is
    // no device option.
    ASSERT_EQ(args.size(), 7u) << args.dump();
    EXPECT_EQ(args[1], "--model");
    EXPECT_EQ(args[2], "small");
    EXPECT_EQ(args[3], "--output-audio");
    EXPECT_EQ(fs::path(args[4].get<std::string>()).parent_path(), notes());
    // The 13 digits are a current Unix time in milliseconds.
    EXPECT_THAT(args[4].get<std::string>(), ::testing::MatchesRegex(".*/[0-9]{13}_audio\\.wav"));
    EXPECT_EQ(args[5], "--max-duration");
    EXPECT_EQ(args[6], "1800");

    AppSettings settings;
    // A negative id must be passed on as it is and not be taken for "none chosen".
    settings.selected_microphone_id = -1;
    ASSERT_TRUE(save_app_settings(settings).ok());
    // Settings are read at each start, so the saved microphone applies to this run without
    // rebuilding the fixture.
    ASSERT_TRUE(start_dictation(services(), "base").ok());
    args = nlohmann::json::parse(read_text(gate("argv.json")))["argv"];
    // The device option and its value bring the count from seven to nine.
    ASSERT_EQ(args.size(), 9u) << args.dump();
    EXPECT_EQ(args[7], "--device");
    EXPECT_EQ(args[8], "-1");
}

TEST_F(DictationTest, AStopLetsTheRecorderFinishItsFileAndResult) {
    // The recorder signals that it is ready, then waits for SIGTERM. It writes the file and the
    // result only after that, so both can be in the answer only if the stop left it time to
    // finish.
    install("out READY\nwrite " + gate("ready").string() + " x\nwait-term\nwrite $4 RIFF\nout RESULT:said before the stop\n"
            "exit 0");
    auto recording = start();
    ASSERT_TRUE(wait_for_file(gate("ready")));
    // While it records, the dictation state holds it: the updater refuses then.
    EXPECT_TRUE(recorded_pid());
    // The update call needs a host; this one ignores events and exit requests.
    class NoHost : public HostServices {
        void emit(std::string_view, const Json&) override {}
        void exit_app(int) override {}
    } host;
    auto update = apply_update_and_restart(state, host);
    ASSERT_FALSE(update.ok());
    EXPECT_EQ(update.error(), "Cannot install update while dictation is running.");
    // True means there was a recording to stop. It must come before get(), because the recorder
    // ends only after the signal.
    EXPECT_EQ(cancel_dictation(state.dictation).value(), true);
    auto result = recording.get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->text, "said before the stop");
    EXPECT_TRUE(result->audio_path);
    EXPECT_FALSE(recorded_pid());
    // Nothing left to stop: no signal can reach a reused pid.
    EXPECT_EQ(cancel_dictation(state.dictation).value(), false);
}

TEST_F(DictationTest, ARecorderThatIgnoresTheStopIsKilledAfterTheGrace) {
    // SIGTERM is ignored here, so only the kill after the grace can end the recorder. The result
    // and the file are written before the ready file, so they exist by the time the stop is sent.
    install("ignore-term\nout RESULT:partial\nwrite $4 RIFF\nwrite " + gate("ready").string() + " x\nwait-signal");
    auto recording = start();
    ASSERT_TRUE(wait_for_file(gate("ready")));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(cancel_dictation(state.dictation, 300ms).value(), true);
    // With a grace of 300 ms the call must return well before the default 3 seconds, which shows
    // that the argument is used.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    auto result = recording.get();
    ASSERT_TRUE(result.ok());
    // Stopped by the user, whatever the exit: a success with what it heard.
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->text, "partial");
    EXPECT_TRUE(result->audio_path);
}

// Covers the slot claim: a refused start must leave the running recorder's entry as it was.
TEST_F(DictationTest, ASecondStartIsRefusedAndTheFirstStaysStoppable) {
    install("write " + gate("ready").string() + " x\nwait-term\nout RESULT:first\nexit 0");
    auto first = start();
    ASSERT_TRUE(wait_for_file(gate("ready")));
    // Taken before the second start, to compare afterwards.
    const auto pid = recorded_pid();
    auto second = start_dictation(services(), "base");
    ASSERT_TRUE(second.ok());
    // The refusal is a result with success false, not an error of the outer Result.
    EXPECT_FALSE(second->success);
    EXPECT_EQ(second->error, "Dictation already in progress");
    // The same pid shows that the slot still points to the first recorder, and the cancel that
    // follows proves it can be stopped.
    EXPECT_EQ(recorded_pid(), pid);
    EXPECT_EQ(cancel_dictation(state.dictation).value(), true);
    EXPECT_EQ(first.get()->text, "first");
}

// Checks both idle states: before any recording, and after one that ended by itself.
TEST_F(DictationTest, CancelWithNothingRunningAnswersFalse) {
    EXPECT_EQ(cancel_dictation(state.dictation).value(), false);
    install("exit 0");
    ASSERT_TRUE(start_dictation(services(), "base").ok());
    EXPECT_EQ(cancel_dictation(state.dictation).value(), false);
}

TEST_F(DictationTest, FailsBeforeStartingWithoutAUserOrARecorder) {
    // No program is installed yet, so the lookup fails although a user is signed in.
    auto missing = start_dictation(services(), "base");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Executable not found: neither dictation.exe in resources/brevin nor dictation.py in project root");
    // Now the program exists and the user is removed, so the second failure can only come from the
    // missing user.
    install("exit 0");
    (void)state.user.active_user_id.with([](auto& id) { id.reset(); });
    EXPECT_FALSE(start_dictation(services(), "base").ok());
    // Neither failure may leave the slot marked as running, since that would block later
    // recordings.
    auto running = state.dictation.is_running.lock();
    EXPECT_FALSE(**running);
}

TEST_F(DictationTest, ListsDevicesOrSaysWhyNot) {
    struct Case {
        std::string scenario;
        std::string expected;  // the answer as JSON, or the error text
    };
    // The first scenario is limited to runs with --list-devices, so it also checks that the option
    // is passed. The rest are an empty list, a failing program, output that is not JSON and a
    // device without its name.
    const std::vector<Case> cases = {
        {"only-with --list-devices\nout [{\"id\":3,\"name\":\"USB Microphone\",\"isDefault\":true}]\nexit 0",
         R"([{"id":3,"name":"USB Microphone","isDefault":true}])"},
        {"out []\nexit 0", "[]"},
        {"err Cannot reach the sound server: Connection refused\nexit 1",
         "Failed to list devices: Cannot reach the sound server: Connection refused\n"},
        {"out not json\nexit 0", "Failed to parse device list: "},
        {"out [{\"id\":3}]\nexit 0", "Failed to parse device list: AudioDevice: missing key `name`"},
    };
    for (const auto& c : cases) {
        install(c.scenario);
        auto devices = list_audio_devices(ctx);
        // The rows do not say whether success is expected; the comparison decides, because an
        // answer in JSON never matches an error text.
        if (devices.ok()) {
            Json out = Json::array();
            for (const auto& d : *devices) out.push_back(audio_device_json(d));
            EXPECT_EQ(out.dump(), c.expected) << c.scenario;
        } else {
            // Only the start is compared, so the JSON parser's own wording after the prefix does
            // not matter.
            EXPECT_THAT(devices.error(), ::testing::StartsWith(c.expected)) << c.scenario;
        }
    }
}

}  // namespace
}  // namespace qv
