/*
 * Runs whole transcription jobs against a scripted fake of main in a temporary folder and checks
 * their answers, events, support log entries and files. A test installs a scenario for the fake,
 * starts a job through the fixture, then compares what came back with what lies on disk. The jobs
 * of one test share one AppState, so the signed-in user, the running flag and the recorded process
 * id carry over from run to run, and a job that failed to free its slot would make the next one
 * fail. Events are collected under a mutex because reader threads send them. The closing tests
 * start no child: they cover option parsing and the dispatcher's refusal of bad arguments.
 */
#include "host/backend/transcription_runner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "host/backend/commands.h"
#include "host/backend/test_support.h"
#include "host/backend/job_slot.h"
#include "host/core/log.h"
#include "host/shell/dispatcher.h"
#include "host/shell/support_log.h"
#include "host/storage/library.h"

namespace qv {
namespace {

using namespace testing_support;

// Also a folder name in the library path, so signing in, transcriptions() and the listing call
// have to use the same value.
constexpr const char* user_id = "offline-user";

// Goes on searching behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty: it would match at each position
// and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// A packaged layout in a private folder: the host program at <tmp>/app/qv,
// the fake main in <tmp>/app/resources/brevin, the library in <tmp>/appdata
// and the audio file in <tmp>/media.
class RunnerTest : public ::testing::Test {
public:
    void SetUp() override {
        ::setenv("APP_DATA_DIR", (tmp.path / "appdata").c_str(), 1);
        // Relative audio paths are resolved against this folder: the argument test expects
        // "-talk.wav" to become <tmp>/cwd/-talk.wav.
        fs::create_directories(tmp.path / "cwd");
        ctx = bare_context(tmp.path / "app" / "qv", tmp.path / "cwd");
        // The same folder as APP_DATA_DIR above. The job gets it through its context, while
        // list_transcriptions is called without one, and both have to see the same library.
        ctx.app_data = tmp.path / "appdata";
        state.support.logger = std::make_shared<SupportLogger>(tmp.path / "logs");
        sign_in();
        // Nothing here decodes the audio. The text only has to come back unchanged from the copy
        // in the item folder.
        write_text(audio(), "RIFF not really audio");
        // $2 is main's second argument, the transcript path. The default scenario has to write it,
        // because a run that exits with 0 but leaves no transcript counts as failed.
        install_main("write $2 Speaker 1: hello\n");
    }
    void TearDown() override {
        ::unsetenv("APP_DATA_DIR");
        // Tests may leave read-only folders behind.
        std::error_code ec;
        // Each folder gets its permissions back before the iterator steps on and enters it, so a
        // folder with mode 0 can still be walked. Symbolic links are passed over because
        // fs::permissions would change their target, which may lie outside the temporary folder.
        for (auto it = fs::recursive_directory_iterator(tmp.path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }

    // Changes the state that services() passes on by reference, so signing in or out takes effect
    // for the next job without building anything anew.
    void sign_in() {
        (void)state.user.active_user_id.with([](auto& id) { id = user_id; });
    }
    void sign_out() {
        (void)state.user.active_user_id.with([](auto& id) { id.reset(); });
    }

    fs::path main_program() const { return tmp.path / "app" / "resources" / "brevin" / "main"; }
    // Holds for all later jobs until the next call, except for those from services_for, which
    // bring their own scenario.
    void install_main(const std::string& scenario) { install_fake(main_program(), scenario); }
    fs::path audio() const { return tmp.path / "media" / "talk.wav"; }
    // No test chooses a workspace, so the items land under "personal".
    fs::path transcriptions() const {
        return tmp.path / "appdata" / "transcripts" / user_id / "personal" / "Transcriptions";
    }

    // The smallest request: just an audio path, with diarization off. It leads to the arguments
    // audio path, transcript path and --no-diarization.
    TranscriptionOptions options() const {
        TranscriptionOptions o;
        o.audio_path = audio().string();
        return o;
    }

    // The launcher context is copied, so a later change to ctx does not reach services already
    // built. The state is held by reference and emit captures this, so the fixture must outlive
    // any job started with them.
    TranscriptionServices services() {
        TranscriptionServices s{ctx, state.transcription, state.user, state.support,
                                [this](std::string_view event, const Json& payload) {
                                    // Stdout and stderr are read by different threads, which may
                                    // report a marker at the same moment.
                                    std::lock_guard lock(mutex);
                                    // Name and payload become one string, such as
                                    // transcription-progress {"message":"half","progress":50}.
                                    // Comparing text also fixes the key order and the way numbers
                                    // are written.
                                    events.push_back(std::string(event) + " " + payload.dump());
                                }};
        // Keeps the test with a pipe-holding grandchild short: that job has to wait out the whole
        // grace before it can answer.
        s.reader_grace = std::chrono::milliseconds(200);
        return s;
    }

    // The same, but the fake follows a scenario of its own: jobs that run at
    // the same time can then differ.
    TranscriptionServices services_for(const std::string& name, const std::string& scenario) {
        // The name decides the file, so jobs that overlap need different names, or the later one
        // would rewrite the scenario of the earlier.
        fs::path file = tmp.path / (name + ".scenario");
        write_text(file, scenario);
        auto s = services();
        // Set in this job's own copy of the launcher context, so the other jobs keep the installed
        // scenario.
        s.launcher.environment["QV_FAKE_SCENARIO"] = file.string();
        return s;
    }

    Result<TranscriptionResult> run(const TranscriptionOptions& o) { return transcribe_audio(services(), o); }
    Result<TranscriptionResult> run() { return run(options()); }

    // Sorting removes the order between the two streams, which depends on thread timing. Tests
    // that care about order use events directly and let a single stream send the markers.
    std::vector<std::string> sorted_events() {
        std::lock_guard lock(mutex);
        auto out = events;
        std::sort(out.begin(), out.end());
        return out;
    }

    // The log holds one JSON object per line. Text after the last newline is ignored, and a line
    // that is not JSON throws and so fails the test.
    std::vector<nlohmann::json> support_entries() const {
        std::vector<nlohmann::json> out;
        std::string text = read_text(tmp.path / "logs" / "support.log");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            out.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        return out;
    }
    // In the order they were logged, so a test can compare the whole course of a job, for instance
    // started followed by failed.
    std::vector<std::string> support_events() const {
        std::vector<std::string> out;
        for (const auto& entry : support_entries())
            out.push_back(entry["event"]);
        return out;
    }

    // A missing folder gives an empty list, because the iterator built with an error code is then
    // at its end. Callers take back() as the newest item and [0] as the oldest, which relies on
    // item names sorting in the order the items were made.
    std::vector<fs::path> items() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(transcriptions(), ec))
            out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    // A snapshot: the lock is released on return, and a job still running may change the flag
    // right after. Tests therefore ask when the job has answered, or when the fake is known to be
    // waiting.
    bool running() {
        auto flag = state.transcription.is_running.lock();
        return **flag;
    }
    // Empty when no child is on record, which is the state expected after each finished job.
    std::optional<uint32_t> recorded_pid() {
        auto pid = state.transcription.process_id.lock();
        return **pid;
    }

    // Declared first and so destroyed last: the state with its logger, which writes into this
    // folder, is gone before the folder object is.
    TempDir tmp;
    LauncherContext ctx;
    AppState state;
    // Guards events while a job runs. Once a job has answered, tests read or clear the list
    // without it.
    std::mutex mutex;
    std::vector<std::string> events;
};

// --- output streams, events and the result ----------------------------------

struct StreamCase {
    const char* name;
    std::string scenario;
    std::vector<std::string> events;  // sorted
    // The stdout lines joined by newlines, without carriage returns or a final newline. Marker
    // lines belong to it as well.
    std::string output;
    // The presence of a value decides, not its text: an empty string still means failure, as for a
    // program that exits with 9 and prints nothing.
    std::optional<std::string> error;  // none: success
};

TEST_F(RunnerTest, OutputLinesBecomeEventsAndTheResult) {
    // A progress line needs a number and a message: "PROGRESS:42" and "PROGRESS:abc:x" send
    // nothing, +7 counts as 7 and -1 is refused. "DURATION: 12" is refused for its space, while
    // inf is sent as null. From stderr, progress is relayed but a duration is not. A refused
    // marker still stays in the output as ordinary text, whereas a line that is not valid UTF-8 is
    // dropped from both.
    const StreamCase cases[] = {
        {"markers on both streams",
         "out PROGRESS:42:Loading model: large\n"
         "out PROGRESS:42\n"
         "out PROGRESS:abc:x\n"
         "out PROGRESS:+7:x\n"
         "out PROGRESS:-1:x\n"
         "out DURATION:123.45\n"
         "out DURATION: 12\n"
         "out DURATION:inf\n"
         "err PROGRESS:3:on stderr\n"
         "err DURATION:9\n"
         "write $2 Speaker 1: hello\n",
         {R"(transcription-duration {"duration":123.45})", R"(transcription-duration {"duration":null})",
          R"(transcription-progress {"message":"Loading model: large","progress":42})",
          R"(transcription-progress {"message":"on stderr","progress":3})",
          R"(transcription-progress {"message":"x","progress":7})"},
         "PROGRESS:42:Loading model: large\nPROGRESS:42\nPROGRESS:abc:x\nPROGRESS:+7:x\nPROGRESS:-1:x\n"
         "DURATION:123.45\nDURATION: 12\nDURATION:inf",
         std::nullopt},
        {"CRLF, invalid UTF-8 and no final newline",
         "outraw PROGRESS:5:crlf\\r\\n\n"
         "out \\xff\\xfe not text\n"
         "out PROGRESS:6:\\xc3\n"
         "err \\xff\n"
         "outraw DURATION:2.5\n"
         "write $2 t\n",
         {R"(transcription-duration {"duration":2.5})", R"(transcription-progress {"message":"crlf","progress":5})"},
         "PROGRESS:5:crlf\nDURATION:2.5",
         std::nullopt},
        {"a failing program's stderr is the error",
         "out PROGRESS:50:half\n"
         "err first problem\n"
         "err second problem\\r\n"
         "exit 3\n",
         {R"(transcription-progress {"message":"half","progress":50})"},
         "PROGRESS:50:half",
         "first problem\nsecond problem"},
        {"a failure without stderr has an empty error", "exit 9\n", {}, "", ""},
        {"exit 0 without a transcript is a failure", "out done\n", {}, "done",
         "The back end ended without writing the transcript"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        install_main(c.scenario);
        // Successful cases leave their item in the library for the rest of the loop, so the check
        // compares with the count before this run instead of with a fixed number.
        auto before = items();
        auto result = run();
        ASSERT_TRUE(result.ok()) << result.error();
        // The id is given even when main failed. The checks below use it to see that the folder of
        // a failed run is gone.
        ASSERT_TRUE(result->transcription_id);
        fs::path item = transcriptions() / *result->transcription_id;
        fs::path transcript = item / "transcript.txt";
        // Only a finished transcription stays in the library.
        EXPECT_EQ(items().size(), before.size() + (c.error ? 0 : 1));
        EXPECT_EQ(fs::exists(item), !c.error);

        EXPECT_EQ(sorted_events(), c.events);
        EXPECT_EQ(result->output, c.output);
        EXPECT_FALSE(running());
        // The ended child is forgotten: a cancel now has nothing to act on.
        EXPECT_EQ(recorded_pid(), std::nullopt);
        EXPECT_EQ(*cancel_transcription(state.transcription), false);
        if (!c.error) {
            EXPECT_TRUE(result->success);
            EXPECT_EQ(result->error, std::nullopt);
            EXPECT_EQ(result->output_file, transcript.string());
        } else {
            EXPECT_FALSE(result->success);
            ASSERT_TRUE(result->error);
            EXPECT_EQ(*result->error, *c.error);
            EXPECT_EQ(result->output_file, std::nullopt);
        }
        // The log grows over all cases, so only its last two entries belong to this run.
        auto logged = support_entries();
        ASSERT_GE(logged.size(), 2u);
        const auto& last = logged.back();
        EXPECT_EQ(logged[logged.size() - 2]["event"], "transcription.started");
        EXPECT_EQ(last["event"], c.error ? "transcription.failed" : "transcription.completed");
        // The log says whether there was an id, as a boolean, and the test asks for nothing more
        // than that.
        EXPECT_EQ(last["context"]["transcription_id_present"], true);
        if (c.error)
            EXPECT_EQ(last["code"], "TRX_002");
    }
}

TEST_F(RunnerTest, CollectedOutputKeepsTheTailButEveryMarkerIsRelayed) {
    install_main("repeat 500 out PROGRESS:{i}:step\nrepeat 500 err noise {i}\nexit 1\n");
    auto s = services();
    // Applies to each stream separately. A line such as "PROGRESS:499:step" has 17 bytes, so at
    // most five whole ones fit: five lines and four newlines make 89 bytes, a sixth would make
    // 107.
    s.output_cap = 100;
    auto result = transcribe_audio(s, options());
    ASSERT_TRUE(result.ok());
    // All 500 markers arrive although the kept output has room for about five, so relaying must
    // not depend on what the tail still holds. Only stdout carries markers here, which makes the
    // order of arrival predictable.
    EXPECT_EQ(events.size(), 500u);
    EXPECT_EQ(events.front(), R"(transcription-progress {"message":"step","progress":0})") << "in stream order";
    EXPECT_EQ(events.back(), R"(transcription-progress {"message":"step","progress":499})");
    ASSERT_TRUE(result->output && result->error);
    EXPECT_LE(result->output->size(), 100u);
    EXPECT_TRUE(result->output->ends_with("\nPROGRESS:499:step"));
    EXPECT_LE(result->error->size(), 100u);
    EXPECT_TRUE(result->error->ends_with("\nnoise 499"));
}

// --- the child's argument list and environment ------------------------------

struct ArgvCase {
    const char* name;
    // Applied to a fresh set of default options, so a case lists just what differs from them.
    std::function<void(TranscriptionOptions&)> change;
    std::vector<std::string> args;  // {audio} and {transcript} stand for the paths
};

TEST_F(RunnerTest, ArgumentsAndEnvironmentOfMain) {
    // The fake writes its arguments, working folder and environment here as JSON, which shows what
    // really reached the child.
    fs::path record = tmp.path / "record.json";
    install_main("record " + record.string() + "\nwrite $2 t\n");
    // An empty PATH element means the current folder, so a program could be picked up from
    // wherever the child runs. The two empty elements here have to vanish, leaving /usr/bin:/bin.
    ctx.environment["PATH"] = "/usr/bin::/bin:";
    // A token in the options replaces this value. Without one the child keeps what it inherited.
    ctx.environment["HF_TOKEN"] = "inherited";
    // The leading dash is deliberate: passed as it stands, the name would look like an option to
    // main. Made absolute, it starts with a slash.
    write_text(tmp.path / "cwd" / "-talk.wav", "relative");

    // A speaker count of 3 becomes --speakers 3, while 0 and -2 are left out, as is the language
    // "auto". With diarization off, count and mode are dropped in favour of --no-diarization. A
    // token reaches the environment even then, which is why that case sets one too.
    const ArgvCase cases[] = {
        {"nothing chosen", [](auto&) {}, {"{audio}", "{transcript}", "--no-diarization"}},
        {"every option with diarization",
         [](auto& o) {
             o.model = "base";
             o.language = "de";
             o.num_speakers = 3;
             o.enable_diarization = true;
             o.diarization_mode = "accurate";
             o.force_cpu = true;
             o.hf_token = "hf_secret";
         },
         {"{audio}", "{transcript}", "--model", "base", "--language", "de", "--speakers", "3", "--diarization-mode",
          "accurate", "--all-cpu"}},
        {"auto language, no speaker count",
         [](auto& o) {
             o.language = "auto";
             o.num_speakers = 0;
             o.enable_diarization = true;
         },
         {"{audio}", "{transcript}"}},
        {"negative speakers",
         [](auto& o) {
             o.num_speakers = -2;
             o.enable_diarization = true;
             o.diarization_mode = "fast";
         },
         {"{audio}", "{transcript}", "--diarization-mode", "fast"}},
        {"diarization off drops the speaker arguments",
         [](auto& o) {
             o.num_speakers = 4;
             o.diarization_mode = "accurate";
             o.hf_token = "hf_secret";
         },
         {"{audio}", "{transcript}", "--no-diarization"}},
        {"a relative path is made absolute", [](auto& o) { o.audio_path = "-talk.wav"; },
         {(tmp.path / "cwd" / "-talk.wav").string(), "{transcript}", "--no-diarization"}},
    };
    std::mutex log_mutex;
    // Collects the log messages so that each can be searched for the token, not just the one that
    // prints the command.
    std::vector<std::string> diagnostics;
    auto previous = log::set_sink([&](log::Level, std::string_view, std::string_view message) {
        std::lock_guard lock(log_mutex);
        diagnostics.emplace_back(message);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        diagnostics.clear();
        auto o = options();
        c.change(o);
        auto result = run(o);
        ASSERT_TRUE(result.ok() && result->success) << (result.ok() ? *result->error : result.error());
        {
            std::lock_guard lock(log_mutex);
            auto command = std::find_if(diagnostics.begin(), diagnostics.end(), [](const std::string& line) {
                return line.starts_with("Running transcription command: ");
            });
            ASSERT_NE(command, diagnostics.end());
            // The placeholder has to appear exactly when a token was given, so the log still tells
            // whether there was one.
            EXPECT_EQ(command->find("[redacted]") != std::string::npos, o.hf_token.has_value()) << *command;
            for (const auto& line : diagnostics)
                EXPECT_EQ(line.find("hf_secret"), std::string::npos) << line;
        }
        fs::path item = items().back();
        auto recorded = nlohmann::json::parse(read_text(record));

        // In the packaged layout main is started directly, so its own path is the whole leading
        // part and no launcher arguments come before the audio path.
        std::vector<std::string> expected = {main_program().string()};
        for (auto arg : c.args) {
            arg = replace_all(arg, "{audio}", audio().string());
            expected.push_back(replace_all(arg, "{transcript}", (item / "transcript.txt").string()));
        }
        EXPECT_EQ(recorded["argv"].get<std::vector<std::string>>(), expected);
        EXPECT_EQ(recorded["cwd"], (tmp.path / "app").string()) << "main runs in the back-end root";

        const auto& env = recorded["env"];
        EXPECT_EQ(env["HF_TOKEN"], o.hf_token.value_or("inherited")) << "the token travels in the environment";
        EXPECT_EQ(env["KMP_DUPLICATE_LIB_OK"], "TRUE");
        EXPECT_EQ(env["APP_DATA_DIR"], (tmp.path / "appdata").string());
        EXPECT_EQ(env["PATH"], "/usr/bin:/bin") << "no empty PATH element";
        for (const auto& arg : expected)
            EXPECT_EQ(arg.find("hf_secret"), std::string::npos);
        // The copy sits beside the metadata under the source's own name.
        EXPECT_EQ(read_text(item / fs::path(o.audio_path).filename()),
                  o.audio_path == "-talk.wav" ? "relative" : "RIFF not really audio");
    }
    log::set_sink(previous);
}

TEST_F(RunnerTest, MetadataRecordsTheRequest) {
    auto o = options();
    o.language = "auto";
    o.model = "small";
    o.num_speakers = 2;
    o.enable_diarization = true;
    o.hf_token = "hf_secret";
    ASSERT_TRUE(run(o).ok());
    ASSERT_TRUE(run(options()).ok());
    auto folders = items();
    // Oldest first: [0] is the run with options, [1] the one without.
    ASSERT_EQ(folders.size(), 2u);

    auto first = nlohmann::json::parse(read_text(folders[0] / "metadata.json"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.items())
        keys.push_back(key);
    // The parsed object yields its keys in alphabetical order, hence the order of this list. There
    // is no duration because the fake printed none, and the token has no key at all.
    EXPECT_EQ(keys, (std::vector<std::string>{"audio_filename", "created_at", "enable_diarization", "language", "model",
                                              "num_speakers", "original_audio_path", "transcription_id"}));
    // The id and the folder name are the same string, which is how other tests find an item from
    // the result.
    EXPECT_EQ(first["transcription_id"], folders[0].filename().string());
    EXPECT_EQ(first["original_audio_path"], audio().string());
    EXPECT_EQ(first["audio_filename"], "talk.wav");
    EXPECT_EQ(first["language"], "auto");
    EXPECT_EQ(first["model"], "small");
    EXPECT_EQ(first["num_speakers"], 2);
    EXPECT_EQ(first["enable_diarization"], true);
    // The time is written in UTC with a numeric offset, not with a trailing Z.
    EXPECT_TRUE(first["created_at"].get<std::string>().ends_with("+00:00"));
    EXPECT_EQ(read_text(folders[0] / "metadata.json").find("hf_secret"), std::string::npos);

    auto second = nlohmann::json::parse(read_text(folders[1] / "metadata.json"));
    // Options not given are written as null instead of being left out, so the set of keys does not
    // depend on the request.
    EXPECT_TRUE(second["language"].is_null());
    EXPECT_TRUE(second["model"].is_null());
    EXPECT_TRUE(second["num_speakers"].is_null());
    EXPECT_EQ(second["enable_diarization"], false);
}

// A job that does not end with a transcript leaves no folder behind: the
// library never lists one, so its audio copy would only fill the disk.
TEST_F(RunnerTest, OnlyAFinishedTranscriptionKeepsItsItemFolder) {
    // Serves as a signal: once the fake has written its record here, the child is running and can
    // be cancelled.
    fs::path ready = tmp.path / "ready";
    const struct {
        const char* name;
        std::string scenario;
        bool cancel;  // stopped by the user while it runs
        // Covers the success flag and the folder together, since one must not come without the
        // other. The "failed" case writes half a transcript before it exits with 1, so a
        // transcript file alone is not enough.
        bool kept;
    } cases[] = {
        {"finished", "write $2 Speaker 1: hi\n", false, true},
        {"failed", "write $2 half\nerr broke\nexit 1\n", false, false},
        {"no transcript", "out done\n", false, false},
        {"stopped", "record " + ready.string() + "\nwait-signal\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A record left from an earlier run would let the wait below end before this child is up.
        fs::remove(ready);
        install_main(c.scenario);
        // Needs a thread of its own: in the "stopped" case the job does not return until this
        // thread has cancelled it.
        auto pending = std::async(std::launch::async, [&] { return run(); });
        if (c.cancel) {
            ASSERT_TRUE(appears(ready));
            ASSERT_EQ(items().size(), 1u) << "the item exists while the job runs";
            EXPECT_EQ(*cancel_transcription(state.transcription), true);
        }
        auto result = pending.get();
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result->success, c.kept);
        ASSERT_TRUE(result->transcription_id);
        fs::path item = transcriptions() / *result->transcription_id;
        EXPECT_EQ(fs::exists(item), c.kept);
        if (c.kept) {
            EXPECT_TRUE(fs::exists(item / "metadata.json"));
            EXPECT_EQ(read_text(item / "talk.wav"), "RIFF not really audio");
            // Clears the library, so the counts in the following cases start from zero.
            fs::remove_all(item);
        }
        EXPECT_TRUE(items().empty());
    }
}

TEST_F(RunnerTest, TheDurationIsKeptForTheLibraryWhateverTheLocale) {
    // The two later lines are unusable, so they must not displace 7384.6.
    install_main("out DURATION:7384.6\nout DURATION:inf\nout DURATION:-3\nwrite $2 Speaker 1: hi\n");
    auto [result, listed] = [&] {
        // The locale with a decimal comma is meant to cover both the job and the listing. There,
        // number parsing that follows the locale would stop at the point in 7384.6, and such
        // formatting would write 7384,6, which is not valid JSON.
        CommaLocale locale;
        EXPECT_TRUE(locale.active()) << "no locale with a decimal comma here";
        auto ran = run();
        return std::pair{std::move(ran), list_transcriptions(user_id, std::nullopt)};
    }();

    ASSERT_TRUE(result.ok() && result->success);
    auto metadata = nlohmann::json::parse(read_text(items().at(0) / "metadata.json"));
    EXPECT_EQ(metadata["duration"], 7384.6) << "seconds, from the last line that gave a usable number";
    // Looks at the raw text as well, because a parsed number no longer shows how it was written.
    EXPECT_NE(read_text(items().at(0) / "metadata.json").find("\"duration\": 7384.6"), std::string::npos);
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // 7384.6 seconds are 2 hours (7200), 3 minutes (180) and 4.6 seconds, which are rounded to 5.
    // Minutes and seconds are padded to two digits, the hours are not.
    EXPECT_EQ((*listed)[0].duration, "2:03:05");
}

TEST(AudioCopyName, IsTheLastComponentUnlessItWouldReplaceTheItemsFiles) {
    // A trailing slash is ignored, so "/media/dir/" gives "dir". Names the item uses itself, such
    // as transcript_es.txt and summary.txt, give way to "audio", but transcript_es.wav is kept
    // because its ending sets it apart.
    const std::pair<const char*, const char*> cases[] = {
        {"/media/talk.wav", "talk.wav"}, {"talk.wav", "talk.wav"},         {"/media/dir/", "dir"},
        {"/media/..", "audio"},          {"", "audio"},                    {"/", "audio"},
        {"/x/metadata.json", "audio"},   {"/x/transcript.txt", "audio"},   {"/x/.hidden", ".hidden"},
        {"/x/transcript_es.txt", "audio"}, {"/x/summary.txt", "audio"},   {"/x/transcript_es.wav", "transcript_es.wav"},
        {"/x/a\xffb.wav", "audio"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(audio_copy_name(path), name) << path;
    // The length is given because a plain C string would end at the zero byte: the path would read
    // "/x/a" and the name would be "a" instead of the fallback.
    EXPECT_EQ(audio_copy_name(std::string_view("/x/a\0b.wav", 10)), "audio");
}

// --- failures -------------------------------------------------------------

struct FailureCase {
    const char* name;
    // Runs after the common setup and just before the job, and breaks exactly one thing. It
    // reaches the fixture from outside, which is why the fixture's members are public.
    std::function<void(RunnerTest&, TranscriptionOptions&)> setup;
    std::string error;           // the answer's error, or the result's
    bool is_result;              // a result with success false, not an error
    // All events of the run in order. A job without a signed-in user logs its start but no
    // failure, since it answers with an error and not with a result.
    std::vector<std::string> support;
};

TEST_F(RunnerTest, FailuresAroundTheStart) {
    // The cases follow the course of a job: the user, the program, the item folder, the start of
    // the child. Mode 0644 stops root as well, because running a file needs at least one execute
    // bit.
    const FailureCase cases[] = {
        {"no signed-in user", [](RunnerTest& t, auto&) { t.sign_out(); }, "No active user. Please log in first.", false,
         {"transcription.started"}},
        {"main missing", [](RunnerTest& t, auto&) { fs::remove(t.main_program()); },
         "Executable not found: neither main.exe in resources/brevin nor main.py in project root", true,
         {"transcription.started", "transcription.failed"}},
        {"item folder not creatable",
         [](RunnerTest& t, auto&) { write_text(t.transcriptions(), "a file in the folder's place"); },
         "Failed to create transcripts directory: Not a directory", true,
         {"transcription.started", "transcription.failed"}},
        {"main cannot start", [](RunnerTest& t, auto&) { chmod(t.main_program().c_str(), 0644); },
         "Failed to start Python: Permission denied. Make sure Python is installed and in your PATH.", true,
         {"transcription.started", "transcription.failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the previous case left, including the file that stood in the folder's
        // place. With the logs gone too, the events compared below come from this run alone.
        fs::remove_all(tmp.path / "appdata");
        fs::remove_all(tmp.path / "logs");
        // Together with sign_in, repairs what the previous case may have broken: a deleted or
        // non-executable main, or a missing user.
        install_main("write $2 t\n");
        sign_in();
        auto o = options();
        c.setup(*this, o);

        auto result = run(o);
        if (c.is_result) {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_FALSE(result->success);
            EXPECT_EQ(result->error, c.error);
            // An id is given only once the child has started. When the start itself fails, the
            // item folder already made is removed again and no id is returned for it.
            EXPECT_EQ(result->transcription_id, std::nullopt);
            EXPECT_EQ(result->output, std::nullopt);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), c.error);
        }
        EXPECT_FALSE(running());
        EXPECT_EQ(support_events(), c.support);
        EXPECT_TRUE(items().empty()) << "no item folder stays behind";

        // The slot is free again: the next request runs normally.
        fs::remove_all(tmp.path / "appdata");
        install_main("write $2 t\n");
        sign_in();
        auto next = run();
        ASSERT_TRUE(next.ok());
        EXPECT_TRUE(next->success) << next->error.value_or("");
    }
}

TEST_F(RunnerTest, AnAudioFileThatCannotBeCopiedStillRuns) {
    fs::path record = tmp.path / "record.json";
    install_main("record " + record.string() + "\nwrite $2 t\n");
    // The paths are made by functions called inside the loop, so the FIFO and the locked folder
    // come into being just before their own case.
    const std::pair<const char*, std::function<fs::path()>> cases[] = {
        {"missing", [&] { return tmp.path / "media" / "gone.wav"; }},
        {"a folder", [&] { return tmp.path / "media"; }},
        {"a FIFO, which would block a copy", [&] {
             fs::path fifo = tmp.path / "media" / "pipe.wav";
             mkfifo(fifo.c_str(), 0600);
             return fifo;
         }},
        {"in an unreadable folder",
         [&] {
             write_text(tmp.path / "locked" / "talk.wav", "x");
             // Has to follow the write: with mode 0 the folder can no longer be entered, so the
             // file in it could not be created.
             chmod((tmp.path / "locked").c_str(), 0);
             return tmp.path / "locked" / "talk.wav";
         }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        if (geteuid() == 0 && std::string_view(name) == "in an unreadable folder")
            continue;  // permissions do not stop root
        auto o = options();
        o.audio_path = make().string();
        auto result = run(o);
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->success);
        auto recorded = nlohmann::json::parse(read_text(record));
        // The job does not insist on a readable source. It hands the path on and leaves it to main
        // to accept or refuse it.
        EXPECT_EQ(recorded["argv"][1], o.audio_path) << "started with the chosen path";
        fs::path item = items().back();
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(item))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        // The full list is compared, so a partly written or temporary copy would show up as an
        // extra name.
        EXPECT_EQ(files, (std::vector<std::string>{"metadata.json", "transcript.txt"})) << "no copy, no leftovers";
    }
    // Opens the folder again so it can be cleaned up. When root skipped that case the folder does
    // not exist, and the failed call changes nothing.
    chmod((tmp.path / "locked").c_str(), 0755);
}

TEST_F(RunnerTest, APoisonedRunningFlagIsAnError) {
    // The flag is the first thing a job looks at. It therefore ends here without a started event
    // and without an item, unlike a job that lacks a user, which has already logged its start.
    state.transcription.is_running.mark_poisoned_for_test();
    auto result = run();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
    EXPECT_TRUE(support_events().empty());
    EXPECT_TRUE(items().empty());
}

TEST_F(RunnerTest, AGrandchildHoldingThePipesDoesNotHoldTheAnswer) {
    fs::path pid_file = tmp.path / "grandchild.pid";
    // The grandchild inherits main's pipes, so the readers see no end of stream when main exits.
    // After the grace of 200 ms the group is killed, which closes the pipes and lets the job
    // answer.
    install_main("grandchild 600000 " + pid_file.string() + "\nout done\nwrite $2 t\n");
    auto result = run();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->output, "done");
    pid_t grandchild = std::stoi(read_text(pid_file));
    EXPECT_TRUE(ended(grandchild)) << "killed with the group";
}

// --- one job at a time, and cancelling -------------------------------------

TEST_F(RunnerTest, CancelDuringAJobAnswersItsFailureAndFreesTheSlotForTheNext) {
    // One file per job, so each wait below is for the child of that very job.
    fs::path ready1 = tmp.path / "ready1", ready3 = tmp.path / "ready3";
    // The services are built in the capture, on this thread and before the job starts, so the
    // scenario file is complete when the fake reads it.
    auto first = std::async(std::launch::async, [&, s = services_for("first", "err about to wait\nrecord " +
                                                                                   ready1.string() + "\nwait-signal\n")] {
        return transcribe_audio(s, options());
    });
    ASSERT_TRUE(appears(ready1));

    // A second request while the first runs is refused and changes nothing.
    auto second = run();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(to_json(*second).dump(),
              R"({"success":false,"output":null,"error":"Transcription already in progress","output_file":null,"transcription_id":null})");
    // The refused request must not clear the flag on its way out, because the flag belongs to the
    // first job.
    EXPECT_TRUE(running());

    EXPECT_EQ(*cancel_transcription(state.transcription), true);
    // Cancelling frees the slot itself and does not wait for the stopped job to answer. That makes
    // the overlap with the third job possible.
    EXPECT_FALSE(running());

    // A third job takes the slot at once, before the first has answered.
    auto third = std::async(std::launch::async, [&, s = services_for("third", "record " + ready3.string() +
                                                                                  "\nwait-signal\n")] {
        return transcribe_audio(s, options());
    });
    auto first_result = first.get();
    ASSERT_TRUE(first_result.ok());
    EXPECT_FALSE(first_result->success);
    // A job stopped while main runs reports what main wrote to stderr. The text "Transcription
    // cancelled" belongs to a job stopped before its child starts.
    EXPECT_EQ(first_result->error, "about to wait");
    EXPECT_TRUE(first_result->transcription_id);

    ASSERT_TRUE(appears(ready3));
    // The first job has ended by now while the third holds the slot. A job may therefore clear the
    // flag and the process id only if the slot is still its own, or the third job could no longer
    // be cancelled.
    EXPECT_TRUE(running()) << "the cancelled job's end leaves the third job's slot alone";
    EXPECT_EQ(*cancel_transcription(state.transcription), true);
    auto third_result = third.get();
    ASSERT_TRUE(third_result.ok());
    EXPECT_FALSE(third_result->success);
    EXPECT_FALSE(running());
    // Once the jobs have answered there is nothing left to cancel.
    EXPECT_EQ(*cancel_transcription(state.transcription), false);
}

TEST_F(RunnerTest, CancelBeforeTheSpawnStopsTheJobFromStarting) {
    fs::path record = tmp.path / "record.json";
    install_main("record " + record.string() + "\nwrite $2 t\n");
    auto s = services();
    // At this point the slot is taken but there is no process yet. The cancel still has to answer
    // true, and the job has to notice it before starting main.
    s.before_spawn = [&] { EXPECT_EQ(*cancel_transcription(state.transcription), true); };
    auto result = transcribe_audio(s, options());
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->error, "Transcription cancelled");
    // As with a failed start, there is no id because no child ran.
    EXPECT_EQ(result->transcription_id, std::nullopt);
    EXPECT_FALSE(fs::exists(record)) << "main never ran";
    EXPECT_FALSE(running());
    EXPECT_EQ(support_events(), (std::vector<std::string>{"transcription.started", "transcription.failed"}));

    // The cancel applies to that one job: the next one takes the slot and runs to its end.
    auto next = run();
    ASSERT_TRUE(next.ok());
    EXPECT_TRUE(next->success);
    EXPECT_TRUE(fs::exists(record));
}

// --- reading the options ----------------------------------------------------

struct OptionsCase {
    const char* json;
    // Compared as a prefix. Entries that end in a colon and a space fix which field is at fault
    // and leave the wording of the reason open.
    std::optional<std::string> error;  // none: accepted
};

TEST(TranscriptionOptionsReader, ObjectAndArrayForms) {
    // An unknown key may even be repeated, a known one may not. 2.0 is refused although its value
    // is whole, and 2147483648 is one more than an int32_t can hold. force_cpu may be left out of
    // an object but not given as null. The array form has no optional places, so seven values are
    // too few.
    const OptionsCase cases[] = {
        {R"({"audio_path":"/a.wav","enable_diarization":false})", std::nullopt},
        {R"({"audio_path":"/a.wav","enable_diarization":false,"unknown":1,"unknown":2})", std::nullopt},
        {R"({"audio_path":"/a.wav","enable_diarization":false,"model":"base","model":"small"})",
         "TranscriptionOptions: duplicate key `model`"},
        {R"({"audio_path":"/a.wav","enable_diarization":false,"enable_diarization":true})",
         "TranscriptionOptions: duplicate key `enable_diarization`"},
        {R"({"audio_path":"/a.wav"})", "TranscriptionOptions: missing key `enable_diarization`"},
        {R"({"audio_path":"/a.wav","enable_diarization":false,"num_speakers":2.0})",
         "TranscriptionOptions: `num_speakers`: expected an integer"},
        {R"({"audio_path":"/a.wav","enable_diarization":false,"num_speakers":2147483648})",
         "TranscriptionOptions: `num_speakers`: "},
        {R"({"audio_path":"/a.wav","enable_diarization":false,"force_cpu":null})",
         "TranscriptionOptions: `force_cpu`: "},
        {R"(["/a.wav",null,null,null,false,null,false,null])", std::nullopt},
        {R"(["/a.wav","en","base",2,true,"fast",true,"tok"])", std::nullopt},
        {R"(["/a.wav",null,null,null,false,null,false])", "TranscriptionOptions: expected an array of 8 values, found 7"},
        {R"(["/a.wav",null,null,"2",false,null,false,null])", "TranscriptionOptions: value 3 (`num_speakers`): "},
        {R"("/a.wav")", "TranscriptionOptions: expected an object, found a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto doc = parse_json_document(c.json);
        ASSERT_TRUE(doc.ok());
        // The document is passed along with its root because a repeated key can be noticed only
        // there: the value alone no longer tells that a key came twice.
        auto read = read_transcription_options(doc->root(), &*doc);
        if (!c.error) {
            EXPECT_TRUE(read.ok()) << read.error();
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_TRUE(read.error().starts_with(*c.error)) << read.error();
        }
    }

    // The four strings differ from one another, so two text fields read from each other's places
    // would be noticed.
    auto doc = parse_json_document(R"(["/a.wav","en","base",2,true,"fast",true,"tok"])");
    auto full = read_transcription_options(doc->root(), &*doc);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->audio_path, "/a.wav");
    EXPECT_EQ(full->language, "en");
    EXPECT_EQ(full->model, "base");
    EXPECT_EQ(full->num_speakers, 2);
    EXPECT_TRUE(full->enable_diarization);
    EXPECT_EQ(full->diarization_mode, "fast");
    EXPECT_TRUE(full->force_cpu);
    EXPECT_EQ(full->hf_token, "tok");
}

// Stands in for the window. It drops events and exit requests, since the request below is refused
// before a job could send one.
class NullHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

TEST(TranscribeAudioCommand, RefusesARepeatedKeyBeforeAnythingRuns) {
    CommandTable table;
    register_backend_commands(table);
    AppState state;
    NullHost host;
    Dispatcher dispatcher(table, state, host);
    // Parsed into a document rather than a bare value, so both audio_path entries are still known
    // when the options are read.
    auto request =
        parse_request_document(R"({"options":{"audio_path":"/a","audio_path":"/b","enable_diarization":false}})");
    ASSERT_TRUE(request);
    // The answer comes through a callback, possibly on another thread. The future makes the test
    // wait for it.
    std::promise<Result<std::string>> answer;
    dispatcher.invoke("transcribe_audio", request, request->root(),
                      [&](Result<std::string> a) { answer.set_value(std::move(a)); });
    auto got = answer.get_future().get();
    ASSERT_FALSE(got.ok());
    // The dispatcher puts the argument and command names in front, and the reader's own message
    // follows unchanged.
    EXPECT_EQ(got.error(),
              "invalid args `options` for command `transcribe_audio`: TranscriptionOptions: duplicate key `audio_path`");
    // The options are read before the slot is taken, so a refused request leaves the flag unset
    // and does not block a later job.
    auto flag = state.transcription.is_running.lock();
    EXPECT_FALSE(**flag);
}

}  // namespace
}  // namespace qv
