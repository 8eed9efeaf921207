// The built `main` program end to end: real FFmpeg, a scripted tiny model,
// fixtures made at setup.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "programs/common/child.h"
#include "programs/testing/fixtures.h"
#include "programs/testing/tiny_model.h"

// POSIX leaves this declaration to the program. Started reads it to build the child's environment.
extern char** environ;

namespace {

using qv::testing::make_fixture;
using qv::testing::slurp;
using qv::testing::TempDir;
namespace fs = std::filesystem;

// The code is the exit status, or 128 plus the signal number when a signal ended the program;
// SIGKILL gives 137.
struct Run {
    int code = -1;
    std::string out, err;
};

// Starts `main` as the host does: its own process group, both streams piped.
class Started {
public:
    // The child gets this process's environment with env laid over it. The destructor neither
    // waits nor closes anything, so each object needs one call of finish().
    Started(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            // An inherited variable that env sets again is dropped here; otherwise the name would
            // appear twice and the child might read the old value.
            if (!env.contains(kv.substr(0, kv.find('=')))) env_text.push_back(kv);
        }
        for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
        std::vector<char*> envp, argv{const_cast<char*>(QV_MAIN_PROGRAM)};
        // Pointers are taken only now that env_text is complete. A later push_back could move the
        // strings and leave envp pointing at freed memory.
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);

        int out[2], err[2];
        // Close-on-exec keeps the pipe's original descriptors out of the child. The copies that
        // adddup2 makes on 1 and 2 do not carry the flag, so those two survive the exec.
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group whose id is its own pid. The cancel
        // test relies on that to signal the whole group and to look up its members.
        posix_spawnattr_setpgroup(&attr, 0);
        EXPECT_EQ(::posix_spawn(&pid, QV_MAIN_PROGRAM, &fa, &attr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(out[1]);
        ::close(err[1]);
        out_fd = out[0];
        err_fd = err[0];
    }

    Run finish() {
        Run r;
        // Both pipes are read at once. If stdout were read to its end first, a child that filled
        // the stderr pipe would block on it and never close stdout.
        std::thread err_reader([&] { drain(err_fd, r.err); });
        drain(out_fd, r.out);
        err_reader.join();
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    pid_t pid = -1;

private:
    // Reads until the last write end is closed. That is why the constructor closes its own copies,
    // and why a grandchild that inherited the stream would keep this waiting.
    static void drain(int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, size_t(n));
        ::close(fd);
    }
    int out_fd = -1, err_fd = -1;
};

Run run_main(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    return Started(args, env).finish();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, and so does "a\nb". Empty lines
// in the middle are kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        out.push_back(text.substr(pos, nl - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return out;
}

// Every stdout line is a marker; percents never fall and end at 100; the
// duration comes before recognition starts.
void expect_marker_stream(const std::string& out, const std::string& duration) {
    unsigned last = 0;
    bool saw_duration = false, saw_transcribing = false;
    const auto all = lines(out);
    ASSERT_FALSE(all.empty());
    for (const auto& line : all) {
        if (line.starts_with("DURATION:")) {
            EXPECT_EQ(line, "DURATION:" + duration);
            EXPECT_FALSE(saw_transcribing) << "duration after recognition started";
            saw_duration = true;
            continue;
        }
        // A failed ASSERT leaves only this helper; the test that called it goes on with its own
        // checks.
        ASSERT_TRUE(line.starts_with("PROGRESS:")) << line;
        const auto rest = line.substr(9);
        // Skips the 9 characters of "PROGRESS:" and reads up to the next colon, so
        // "PROGRESS:100:Done" gives 100. Text that is not a number makes stoul throw, which fails
        // the test.
        const unsigned p = unsigned(std::stoul(rest.substr(0, rest.find(':'))));
        EXPECT_GE(p, last) << line;
        last = p;
        if (rest.find("Transcribing") != std::string::npos) saw_transcribing = true;
    }
    EXPECT_TRUE(saw_duration);
    EXPECT_TRUE(saw_transcribing);
    EXPECT_EQ(all.back(), "PROGRESS:100:Done");
}

const std::string rule = std::string(60, '=');

// Models and media are made once for the suite and only read by the tests. What a test writes goes
// into "out", which is created before and removed after each one, so a file found there came from
// the running test.
class MainProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        fs::create_directories(*dir / "models/base");
        // Two segments of two seconds, each word with its start time. The expected transcripts and
        // cue times below follow from these numbers, so a change here has to be carried into them.
        const qv::testing::ModelScript script{
            "fr",
            {{0.0, 2.0, {{" Bonjour", 0.0}, {" tout", 0.6}, {" le", 1.2}, {" monde.", 1.5}}},
             {2.0, 4.0, {{" Deux", 2.0}, {" mots.", 3.0}}}}};
        ASSERT_TRUE(qv::testing::write_tiny_model(*dir / "models/base/ggml-base.bin", script).ok());
        fs::create_directories(*dir / "broken/base");
        // Three model folders for three outcomes: "models" loads, "broken" holds a file that is no
        // model, and "empty" has nothing in it.
        std::ofstream(*dir / "broken/base/ggml-base.bin") << "not a model";
        fs::create_directories(*dir / "empty");

        // Silence is enough for most tests because the words come from the script, not from the
        // sound. Only the speaker tests need real voices.
        make_fixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=stereo", "-t", "4",
                      (*dir / "silence.wav").string()});
        make_fixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=4.5", "-f",
                      "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-t", "4.5", "-c:v", "libx264", "-c:a", "aac",
                      (*dir / "clip.mp4").string()});
        // Two voices, two seconds each, where the model puts its two segments.
        make_fixture({"espeak-ng", "-v", "en-us", "-p", "35", "-w", (*dir / "a.wav").string(),
                      "The quick brown fox jumps over the lazy dog."});
        make_fixture({"espeak-ng", "-v", "en-us+f3", "-p", "75", "-w", (*dir / "b.wav").string(),
                      "She sells sea shells by the sea shore."});
        // Both clips are cut to exactly two seconds and then joined, so the change of voice falls
        // at 2.0, on the border between the scripted segments.
        make_fixture({"sox", (*dir / "a.wav").string(), (*dir / "a2.wav").string(), "trim", "0", "2"});
        make_fixture({"sox", (*dir / "b.wav").string(), (*dir / "b2.wav").string(), "trim", "0", "2"});
        make_fixture({"sox", (*dir / "a2.wav").string(), (*dir / "b2.wav").string(), (*dir / "voices.wav").string()});
        std::ofstream(*dir / "notes.txt") << "plain text\n";
        // A plain WAV header takes 44 bytes, so 30 end inside it and no samples are left.
        std::ofstream(*dir / "cut.wav", std::ios::binary) << slurp(*dir / "silence.wav").substr(0, 30);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // One engine thread whose waits sleep: suites run side by side, and on a
    // tiny model spinning barriers are all the engine would do.
    static std::map<std::string, std::string> env(const char* models = "models") {
        return {{"MODELS_DIR", (*dir / models).string()}, {"QV_ENGINE_THREADS", "1"}, {"OMP_WAIT_POLICY", "PASSIVE"}};
    }
    static std::string out_path(const std::string& name) { return (*dir / "out" / name).string(); }
    void SetUp() override { fs::create_directories(*dir / "out"); }
    void TearDown() override { fs::remove_all(*dir / "out"); }

    static TempDir* dir;
};
TempDir* MainProgram::dir = nullptr;

TEST_F(MainProgram, TranscriptFromAWav) {
    const auto r = run_main({(*dir / "silence.wav").string(), out_path("transcript.txt"), "--no-diarization"}, env());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_marker_stream(r.out, "4");
    EXPECT_EQ(slurp(out_path("transcript.txt")),
              "Audio File: silence.wav\nLanguage: fr\nDuration: 00:00:04\nSegments: 2\nSpeaker Detection: Disabled\n" +
                  rule + "\n\n[00:00:00]: Bonjour tout le monde.\n\n[00:00:02]: Deux mots.\n\n");
}

TEST_F(MainProgram, AWavReadInProcessGivesTheTranscriptFfmpegGives) {
    // A twin of the file with more chunks before its data than this program
    // reads itself: it goes to FFmpeg.
    const auto wav = slurp(*dir / "voices.wav");
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". Each takes 8 bytes of header
    // plus its size, padded to an even count: a size of 17 moves on by 26.
    size_t data = 12;
    while (data + 8 <= wav.size() && wav.compare(data, 4, "data") != 0) {
        uint32_t size;
        std::memcpy(&size, wav.data() + data + 4, 4);
        data += 8 + size + (size & 1);
    }
    ASSERT_LT(data, wav.size());
    std::string twin = wav.substr(0, data);
    // The explicit length keeps the four zero bytes, which would otherwise end the string. Each
    // piece is a complete chunk of size zero, so the 100 of them add 800 bytes and no content.
    for (int i = 0; i < 100; ++i) twin += std::string("JUNK\0\0\0\0", 8);
    twin += wav.substr(data);
    // The file has grown, so the size in its header is set again; it leaves out the first 8 bytes.
    const uint32_t riff_size = uint32_t(twin.size() - 8);
    std::memcpy(twin.data() + 4, &riff_size, 4);
    // The twin gets its own folder so that it can keep the name voices.wav. The transcript's
    // header names the input file, and the comparison at the end would fail on a different name.
    fs::create_directories(*dir / "out/twin");
    std::ofstream(*dir / "out/twin/voices.wav", std::ios::binary) << twin;

    const auto via_ffmpeg =
        run_main({(*dir / "out/twin/voices.wav").string(), out_path("ffmpeg.txt"), "--diarization-mode", "accurate"}, env());
    ASSERT_EQ(via_ffmpeg.code, 0) << via_ffmpeg.err;
    // Without FFmpeg in reach only the read in this process can succeed.
    auto no_tools = env();
    // This folder is never created, so a lookup in either place finds nothing.
    no_tools["PATH"] = (*dir / "no-tools").string();
    no_tools["FFMPEG_DIR"] = (*dir / "no-tools").string();
    const auto here = run_main({(*dir / "voices.wav").string(), out_path("here.txt"), "--diarization-mode", "accurate"}, no_tools);
    ASSERT_EQ(here.code, 0) << here.err;
    expect_marker_stream(via_ffmpeg.out, "4");
    expect_marker_stream(here.out, "4");
    EXPECT_NE(here.out.find("Decoding audio: 2 s of 4 s\n"), std::string::npos) << here.out;
    // Makes sure speakers were really told apart, so that the equality below covers more than the
    // scripted words.
    EXPECT_NE(slurp(out_path("here.txt")).find("(2 speakers)"), std::string::npos);
    EXPECT_EQ(slurp(out_path("here.txt")), slurp(out_path("ffmpeg.txt")));
}

TEST_F(MainProgram, GivenLanguageIsWrittenInTheHeader) {
    // The scripted model says "fr", so "de" in the header shows that the option wins and that its
    // upper case was lowered.
    const auto r = run_main({(*dir / "silence.wav").string(), out_path("t.txt"), "--language", "DE", "--no-diarization"}, env());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(slurp(out_path("t.txt")).find("\nLanguage: de\n"), std::string::npos);
}

TEST_F(MainProgram, SubtitlesFromAnMp4) {
    const auto r = run_main({(*dir / "clip.mp4").string(), out_path("subtitles.json"), "--subtitle-mode",
                             "--no-diarization", "--max-words", "3", "--max-duration", "3.5", "--force-cpu"},
                            env());
    ASSERT_EQ(r.code, 0) << r.err;
    expect_marker_stream(r.out, "4.5");
    auto cue = [](int id, const char* start, const char* end, const char* text) {
        return std::string("  {\n    \"id\": \"") + std::to_string(id) + "\",\n    \"start_time\": " + start +
               ",\n    \"end_time\": " + end + ",\n    \"text\": \"" + text + "\"\n  }";
    };
    // Three words per cue split the first segment of four. Cue 1 ends at 1.5, where "monde."
    // starts, and cue 2 runs to the segment's end at 2.0. The last cue stops at 4.0 with its
    // segment, though the clip lasts 4.5 s.
    EXPECT_EQ(slurp(out_path("subtitles.json")), "[\n" + cue(1, "0.0", "1.5", "Bonjour tout le") + ",\n" +
                                                     cue(2, "1.5", "2.0", "monde.") + ",\n" +
                                                     cue(3, "2.0", "4.0", "Deux mots.") + "\n]\n");
}

TEST_F(MainProgram, SpeakersToldApartByVoice) {
    for (const char* mode : {"fast", "accurate"}) {
        const auto r = run_main({(*dir / "voices.wav").string(), out_path("t.txt"), "--diarization-mode", mode}, env());
        ASSERT_EQ(r.code, 0) << r.err;
        const auto text = slurp(out_path("t.txt"));
        EXPECT_NE(text.find("Speaker Detection: Enabled (2 speakers)\n"), std::string::npos) << mode;
        // The words and times are the same whatever the voices are; the two labels are the part
        // that depends on the sound.
        EXPECT_NE(text.find("\n\nSPEAKER_1 [00:00:00]: Bonjour tout le monde.\n\nSPEAKER_2 [00:00:02]: Deux mots.\n\n"),
                  std::string::npos)
            << mode << "\n" << text;
    }
}

TEST_F(MainProgram, FailuresExitNonZeroWithAClearMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* models;
        int code;
        std::string message;
    };
    const auto wav = (*dir / "silence.wav").string();
    const auto missing = (*dir / "missing.wav").string();
    // The exit codes sort the failures: 2 for bad arguments, 3 for the model, 4 for the input and
    // 1 for the output. Messages are matched as a part of stderr, so a case can leave out what
    // varies.
    const std::vector<Case> cases = {
        {"model not installed", {wav, out_path("t.txt")}, "empty", 3,
         "Error: Model 'base' is not installed (expected " + (*dir / "empty/base/ggml-base.bin").string() + ")"},
        {"damaged model", {wav, out_path("t.txt")}, "broken", 3, "Error: Failed to load the speech model"},
        {"unknown model id", {wav, out_path("t.txt"), "--model", "../../etc"}, "models", 2, "Error: Unknown model: ../../etc"},
        {"unreadable file", {missing, out_path("t.txt")}, "models", 4,
         "Error: Cannot read " + missing + ": No such file or directory"},
        {"a folder as input", {dir->path().string(), out_path("t.txt")}, "models", 4, "it is a folder"},
        {"not media", {(*dir / "notes.txt").string(), out_path("t.txt")}, "models", 4, "Error: Could not decode audio from"},
        {"WAV cut in its header", {(*dir / "cut.wav").string(), out_path("t.txt")}, "models", 4,
         "Error: Could not decode audio from"},
        {"unknown language", {wav, out_path("t.txt"), "--language", "xx"}, "models", 2, "Error: Unknown language: xx"},
        {"unknown option", {wav, out_path("t.txt"), "--shout"}, "models", 2, "Error: Unknown option: --shout"},
        {"output folder missing", {wav, (*dir / "nowhere/t.txt").string()}, "models", 1, "Error: Failed to write"},
    };
    for (const auto& c : cases) {
        const auto r = run_main(c.args, env(c.models));
        EXPECT_EQ(r.code, c.code) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
        // No failure may leave a transcript behind, and the missing output folder must not be
        // created on the way.
        EXPECT_FALSE(fs::exists(out_path("t.txt"))) << c.name;
        EXPECT_FALSE(fs::exists(*dir / "nowhere")) << c.name;
    }
}

// Live (not zombie) processes whose process group is pgid.
std::vector<std::string> live_in_group(pid_t pgid) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        // Only folders named with digits alone are processes; /proc holds much else.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = slurp(entry.path() / "stat");
        // The name stands in parentheses and may itself contain spaces or parentheses, so the
        // fields are counted from the last closing one. Text without any, such as an empty read,
        // is skipped.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        // The parent's pid is read only to get past it to the group. For "812 (ffmpeg) S 800 800"
        // this gives state S and group 800, and the line below adds "ffmpeg".
        if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == pgid && state != 'Z') found.push_back(stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
    }
    return found;
}

// Tries up to 1000 times with 10 ms between, so it gives up after about ten seconds plus the time
// the checks take.
bool wait_until(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(MainProgram, CancelLeavesNoFfmpegBehind) {
    // A named pipe nobody writes to keeps FFmpeg waiting for input. Without
    // ffprobe in reach the program goes straight to decoding.
    TempDir tools;
    // The folder holds this one link and the pipe. The link is named "ffmpeg" because the process
    // is later looked for under that name.
    fs::create_symlink(*qv::programs::find_tool("ffmpeg"), tools / "ffmpeg");
    const auto fifo = tools / "input.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto environment = env();
    environment["FFMPEG_DIR"] = tools.path().string();
    environment["PATH"] = (tools / "no-tools").string();

    // A group kill reaches FFmpeg directly. Killing the program alone does not, and SIGKILL gives
    // the program no chance to clean up, so FFmpeg's end must already be arranged while it runs.
    for (bool whole_group : {true, false}) {
        SCOPED_TRACE(whole_group ? "group killed" : "program killed alone");
        Started child({fifo.string(), out_path("t.txt"), "--no-diarization"}, environment);
        // Hold the write end open so FFmpeg blocks reading instead of seeing the end.
        int writer = -1;
        // A non-blocking open for writing fails until somebody has the pipe open for reading, so
        // it is retried. A blocking open would hang the test if no reader came.
        ASSERT_TRUE(wait_until([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }));
        ASSERT_TRUE(wait_until([&] {
            const auto procs = live_in_group(child.pid);
            return std::find(procs.begin(), procs.end(), "ffmpeg") != procs.end();
        })) << "ffmpeg never started";

        // A negative pid addresses the whole process group.
        ASSERT_EQ(::kill(whole_group ? -child.pid : child.pid, SIGKILL), 0);
        // Reaps the program as well, and returns only when every holder of its output pipes is
        // gone.
        const auto r = child.finish();
        EXPECT_EQ(r.code, 128 + SIGKILL);
        // The write end is still open during this wait, so FFmpeg cannot have gone merely because
        // its input ended. The wait is needed because processes disappear some time after the
        // signal.
        EXPECT_TRUE(wait_until([&] { return live_in_group(child.pid).empty(); }))
            << "left behind: " << (live_in_group(child.pid).empty() ? "" : live_in_group(child.pid).front());
        ::close(writer);
        EXPECT_FALSE(fs::exists(out_path("t.txt")));
    }
}

}  // namespace
