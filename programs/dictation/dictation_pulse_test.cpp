// The built `dictation` program against a real PulseAudio server of the
// test's own (tools/test-sound-server.sh): speech played to its speaker is
// what the test microphone hears, while the default input hears silence. A
// scripted tiny model hears "Hello world." in every utterance.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/core/subprocess.h"
#include "programs/dictation/devices.h"
#include "programs/testing/fixtures.h"
#include "programs/testing/tiny_model.h"

namespace {

using namespace std::chrono_literals;
using qv::testing::make_fixture;
using qv::testing::TempDir;
using ::testing::Contains;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sound server, the model and the speech, made once for the suite.
class SoundServer : public ::testing::Test {
protected:
    // A setup that fails makes every test fail (not skip), saying why.
    static void SetUpTestSuite() {
        // An exception is kept as text like a returned error, so SetUp can report either one in
        // each test.
        try {
            setup_error = start();
        } catch (const std::exception& e) {
            setup_error = e.what();
        }
    }

    void SetUp() override { ASSERT_EQ(setup_error, "") << "the suite's setup failed"; }

    // Returns an empty string on success, otherwise the reason. The server must answer before the
    // function goes on, and the model and the speech must exist before any test launches the
    // recorder.
    static std::string start() {
        dir = new TempDir();
        qv::ProcessSpec spec;
        spec.program = "/bin/bash";
        spec.args = {std::string(QV_SOURCE_DIR) + "/tools/test-sound-server.sh", (dir->path() / "pulse").string()};
        spec.stderr_mode = qv::Stdio::Pipe;
        auto started = qv::Child::spawn(spec);
        if (!started) return "cannot start the sound server: " + started.error();
        server = new qv::Child(std::move(*started));
        // Forwards the server script's messages under a prefix, so they can be told apart from the
        // test's own output.
        server->read_lines(qv::OutputStream::Stderr, [](std::string_view line) {
            std::fprintf(stderr, "sound server: %.*s\n", int(line.size()), line.data());
        });
        // Starts from the current environment and redirects only what matters: the socket and the
        // models both lie in the temporary directory, so a sound server or models belonging to the
        // user are not touched.
        env = qv::current_environment();
        env["PULSE_SERVER"] = "unix:" + (dir->path() / "pulse" / "run" / "pulse" / "native").string();
        env["MODELS_DIR"] = (dir->path() / "models").string();
        // An inherited value would make stand_in_from_environment supply a file in place of the
        // sound server.
        env.erase("QV_DICTATION_INPUT");
        const auto deadline = Clock::now() + 10s;
        // Spawning the script does not mean the socket accepts clients yet. pactl exits with 0
        // only once the server answers, so it is tried every 100 ms for about 10 seconds.
        while (qv::testing::run_tool({"env", "PULSE_SERVER=" + env["PULSE_SERVER"], "pactl", "info"}) != 0) {
            if (Clock::now() > deadline) return "the sound server did not come up";
            std::this_thread::sleep_for(100ms);
        }

        fs::create_directories(dir->path() / "models" / "base");
        qv::testing::ModelScript script;
        // The two pieces join to " Hello world."; the tests expect the recorder to print it
        // without the leading space.
        script.segments = {{0, 2, {{" Hello", 0}, {" world.", 0.6}}}};
        if (auto written = qv::testing::write_tiny_model(dir->path() / "models" / "base" / "ggml-base.bin", script);
            !written)
            return written.error();

        // Two sentences with a pause between them, as the speaker plays them.
        const std::string first = (dir->path() / "first.wav").string(), second = (dir->path() / "second.wav").string();
        make_fixture({"espeak-ng", "-w", first, "hello there, this is the first sentence"});
        make_fixture({"espeak-ng", "-w", second, "and here comes the second one"});
        // The concat filter needs inputs of the same format, so the silence is made as 22050 Hz
        // mono to go with the speech. The 1.5 seconds of it are the pause that should end the
        // first line, and the joined audio is then resampled to 16000 Hz.
        make_fixture({"ffmpeg", "-v", "error", "-y", "-i", first, "-f", "lavfi", "-t", "1.5", "-i",
                      "anullsrc=r=22050:cl=mono", "-i", second, "-filter_complex", "[0][1][2]concat=n=3:v=0:a=1",
                      "-ar", "16000", speech().string()});
        return "";
    }

    static void TearDownTestSuite() {
        // The server is null if setup failed before the spawn. Signalling the group also reaches
        // processes the script started, and waiting comes before the child object is deleted.
        if (server) {
            server->kill_group(SIGTERM);
            (void)server->wait();
        }
        delete server;
        delete dir;
    }

    static fs::path speech() { return dir->path() / "speech.wav"; }

    // Each call builds a spec with its own copy of env, so a test can change a variable without
    // affecting the others.
    static qv::ProcessSpec dictation(std::vector<std::string> args) {
        qv::ProcessSpec spec;
        spec.program = QV_DICTATION;
        spec.args = std::move(args);
        spec.environment = env;
        spec.stdout_mode = qv::Stdio::Pipe;
        spec.stderr_mode = qv::Stdio::Pipe;
        return spec;
    }

    static void play(const fs::path& file) {
        make_fixture({"env", "PULSE_SERVER=" + env["PULSE_SERVER"], "paplay", "-d", "speaker", file.string()});
    }

    static double wav_seconds(const fs::path& file) {
        qv::ProcessSpec spec;
        spec.program = "/usr/bin/ffprobe";
        // The csv=p=0 format prints the bare number that stod needs.
        spec.args = {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file.string()};
        auto probe = qv::run_captured(spec);
        // A length of -1 lies outside every range the tests accept, so a file that cannot be
        // probed fails them.
        if (!probe || !probe->status.success()) return -1;
        return std::stod(probe->out);
    }

    // Static because setup and teardown of the suite run without a fixture object, while the tests
    // share what was made.
    static TempDir* dir;
    static qv::Child* server;
    static std::map<std::string, std::string> env;
    static std::string setup_error;
};

TempDir* SoundServer::dir = nullptr;
qv::Child* SoundServer::server = nullptr;
std::map<std::string, std::string> SoundServer::env;
std::string SoundServer::setup_error;

// A running recorder's output lines as they come, with their arrival times.
class Recorder {
public:
    explicit Recorder(const qv::ProcessSpec& spec) : child_(std::move(qv::Child::spawn(spec).value())) {
        started_ = Clock::now();
        // The readers start in the constructor body, when the mutex, the condition variable and
        // both vectors already exist for the callbacks to use.
        child_.read_lines(qv::OutputStream::Stdout, [this](std::string_view line) { add(out_, line); });
        child_.read_lines(qv::OutputStream::Stderr, [this](std::string_view line) { add(err_, line); });
    }

    // Waits until `count` lines equal to or starting with `prefix` arrived.
    bool wait_for(std::string_view prefix, size_t count = 1, std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before waiting, so lines that arrived earlier count too. The
        // result is false if the limit passes first.
        return changed_.wait_for(lock, limit, [&] { return matching(prefix) >= count; });
    }

    size_t matching(std::string_view prefix) const {
        size_t n = 0;
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // this a prefix test; each match adds 1.
        for (const auto& [line, at] : out_) n += line.rfind(prefix, 0) == 0;
        return n;
    }

    Clock::time_point arrival(std::string_view prefix) {
        std::lock_guard lock(mutex_);
        for (const auto& [line, at] : out_)
            if (line.rfind(prefix, 0) == 0) return at;
        // When nothing matches, the result is the clock's zero point, which would compare as
        // earlier than a real arrival. A test must first make sure the line came.
        return {};
    }

    void signal(int sig) { child_.kill_group(sig); }
    qv::ExitStatus finish() { return child_.wait().value(); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [line, at] : out_) out.push_back(line);
        return out;
    }
    std::string errors() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& [line, at] : err_) out += line + "\n";
        return out;
    }
    Clock::time_point started() const { return started_; }

private:
    void add(std::vector<std::pair<std::string, Clock::time_point>>& to, std::string_view line) {
        {
            // The time is taken under the lock, so entries are stored in the order of their times.
            // Notifying after the block lets a woken waiter take the mutex at once.
            std::lock_guard lock(mutex_);
            to.emplace_back(std::string(line), Clock::now());
        }
        changed_.notify_all();
    }

    qv::Child child_;
    Clock::time_point started_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Clock::time_point>> out_, err_;
};

TEST_F(SoundServer, ListsTheTestMicrophoneWithAStableId) {
    // Two separate processes do the listing, so equal ids show that they follow from the source
    // name and not from anything kept in memory.
    std::vector<nlohmann::json> listings;
    for (int i = 0; i < 2; ++i) {
        auto run = qv::run_captured(dictation({"--list-devices"}));
        ASSERT_TRUE(run);
        ASSERT_TRUE(run->status.success()) << run->err;
        listings.push_back(nlohmann::json::parse(run->out));
    }
    // The speaker's monitor is not a microphone; the server's default is marked.
    const auto expected = nlohmann::json::parse(
        R"([{"id":)" + std::to_string(qv::dictation::device_id_for("quiet")) +
        R"(,"name":"Quiet Input","isDefault":true},{"id":)" + std::to_string(qv::dictation::device_id_for("testmic")) +
        R"(,"name":"Test Microphone","isDefault":false}])");
    // Comparing parsed values ignores spacing and key order, but the order of the devices still
    // counts.
    EXPECT_EQ(listings[0], expected);
    EXPECT_EQ(listings[1], expected);
}

TEST_F(SoundServer, ListingWithoutASoundServerFails) {
    // The socket path in this copy of the environment does not exist. The failure must give exit
    // code 1 and a reason on stderr, with stdout left empty for whoever parses it.
    auto spec = dictation({"--list-devices"});
    (*spec.environment)["PULSE_SERVER"] = "unix:" + (dir->path() / "nowhere").string();
    auto run = qv::run_captured(spec);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 1);
    EXPECT_THAT(run->err, HasSubstr("Cannot reach the sound server"));
    EXPECT_EQ(run->out, "");
}

TEST_F(SoundServer, RecordsLiveTextLinesAndAResultUntilStopped) {
    const fs::path wav = dir->path() / "recording.wav";
    Recorder recorder(dictation({"--model", "base", "--output-audio", wav.string(), "--max-duration", "1800",
                                 "--device", std::to_string(qv::dictation::device_id_for("testmic"))}));
    ASSERT_TRUE(recorder.wait_for("STATUS:listening")) << recorder.errors();
    // Taken after the listening line was seen, when the microphone is already open, so it gives a
    // lower bound for the recording's length.
    const auto ready = Clock::now();
    play(speech());
    ASSERT_TRUE(recorder.wait_for("LINE_BREAK", 2)) << ::testing::PrintToString(recorder.lines());
    // The first line was shown while it was spoken, before its pause ended it.
    EXPECT_GE(recorder.matching("TEXT:0:"), 2u) << ::testing::PrintToString(recorder.lines());
    // The margin of 500 ms rules out text that appeared only together with the final pass at the
    // pause.
    EXPECT_LT(recorder.arrival("TEXT:0:"), recorder.arrival("LINE_BREAK") - 500ms);

    std::this_thread::sleep_for(500ms);
    const auto stopped = Clock::now();
    recorder.signal(SIGTERM);
    const auto status = recorder.finish();
    EXPECT_EQ(status.code, 0) << recorder.errors();
    const auto lines = recorder.lines();
    EXPECT_THAT(lines, Contains("TEXT:0:Hello world."));
    EXPECT_THAT(lines, Contains("TEXT:1:Hello world."));
    EXPECT_THAT(lines, Contains("STATUS:finalizing:Finalizing transcription..."));
    // The result joins the final text of both lines with a space and must be the last line
    // printed.
    EXPECT_EQ(lines.back(), "RESULT:Hello world. Hello world.");

    // The file holds everything from the moment the microphone opened.
    const double seconds = wav_seconds(wav);
    // The true length lies between two measured spans, each given 0.3 s of slack. If listening is
    // seen 0.8 s after the start and the stop comes at 6 s, the file must last from 4.9 to 6.3 s.
    EXPECT_GE(seconds, std::chrono::duration<double>(stopped - ready).count() - 0.3);
    EXPECT_LE(seconds, std::chrono::duration<double>(stopped - recorder.started()).count() + 0.3);
}

TEST_F(SoundServer, AKilledRecorderLeavesAPlayableFile) {
    const fs::path wav = dir->path() / "killed.wav";
    Recorder recorder(dictation({"--model", "base", "--output-audio", wav.string()}));
    ASSERT_TRUE(recorder.wait_for("STATUS:listening")) << recorder.errors();
    std::this_thread::sleep_for(2500ms);
    // SIGKILL cannot be caught, so the recorder has no chance to complete its header; only what it
    // wrote along the way counts.
    recorder.signal(SIGKILL);
    EXPECT_EQ(recorder.finish().signal, SIGKILL);
    // All but the last second is in the header; FFmpeg decodes it cleanly.
    const double seconds = wav_seconds(wav);
    // Of at least 2.5 s recorded, up to one second may be absent from the header, which leaves 1.5
    // s less 0.1 s of slack. The upper limit leaves room for audio from before the line was seen
    // and for a slow machine.
    EXPECT_GE(seconds, 1.4);
    EXPECT_LE(seconds, 3.5);
    // With -xerror a decoding error makes FFmpeg exit with a failure, and the null output discards
    // the audio.
    EXPECT_EQ(qv::testing::run_tool({"ffmpeg", "-v", "error", "-xerror", "-i", wav.string(), "-f", "null", "-"}), 0);
}

TEST_F(SoundServer, StopsByItselfAtTheMaximumDuration) {
    const fs::path wav = dir->path() / "short.wav";
    Recorder recorder(dictation({"--model", "base", "--output-audio", wav.string(), "--max-duration", "1.5"}));
    const auto status = recorder.finish();
    EXPECT_EQ(status.code, 0) << recorder.errors();
    // No device is given, so the silent default input is recorded and the result has no text.
    EXPECT_EQ(recorder.lines().back(), "RESULT:");
    // A tolerance of 0.01 s is 160 samples, much tighter than for a stop by signal, because the
    // limit should hold in the recording itself.
    EXPECT_NEAR(wav_seconds(wav), 1.5, 0.01);
}

TEST_F(SoundServer, AMissingModelIsAnError) {
    // Setup installed only the base model, so this name has no file under MODELS_DIR.
    auto spec = dictation({"--model", "small", "--output-audio", (dir->path() / "none.wav").string()});
    auto run = qv::run_captured(spec);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->status.code, 1);
    EXPECT_THAT(run->err, HasSubstr("ERROR:Model 'small' is not installed"));
}

}  // namespace
