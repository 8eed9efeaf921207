/*
 * Runs the media helpers against real FFmpeg and shell processes: decoding, duration probing, the
 * readability check, tool lookup and child handling. The Media cases share one temporary folder of
 * generated inputs, filled once before the first case and only read afterwards. Cases that change
 * the environment or the working folder put them back before they end, because the whole process
 * shares both.
 */
#include "programs/common/media.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "programs/common/child.h"
#include "programs/testing/fixtures.h"

namespace qv::programs {
namespace {

using qv::testing::make_fixture;
using qv::testing::TempDir;

class Media : public ::testing::Test {
protected:
    // Runs once for the suite, not before each case, so a case must not alter these files: a later
    // one would see the change.
    static void SetUpTestSuite() {
        dir = new TempDir();
        // 1.5 s stereo 44.1 kHz tone: decoding must downmix and resample.
        make_fixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1.5",
                      "-ac", "2", (*dir / "tone.wav").string()});
        // A video with sound, a video without sound, and names that FFmpeg
        // would read as an option or a protocol.
        make_fixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=2", "-f",
                      "lavfi", "-i", "sine=frequency=300:duration=2", "-shortest", "-c:v", "libx264", "-c:a", "aac",
                      (*dir / "clip.mp4").string()});
        make_fixture({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=1", "-c:v",
                      "libx264", (*dir / "silent-video.mp4").string()});
        // Copies of the tone, so the expected sample counts stay the same and a different result
        // can only come from the name.
        std::filesystem::copy_file(*dir / "tone.wav", *dir / "-lead.wav");
        std::filesystem::copy_file(*dir / "tone.wav", *dir / "concat:odd.wav");
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // case reads it.
        std::ofstream(*dir / "notes.txt") << "not media at all\n";
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static TempDir* dir;
};
TempDir* Media::dir = nullptr;

TEST_F(Media, DecodesToSixteenKilohertzMono) {
    struct Case {
        const char* file;
        // Inclusive bounds at 16 kHz: 1.5 s is exactly 24000 samples for the WAVs, and 2 s is
        // 32000 for the clip, accepted from 29952 to 34048.
        size_t min_samples, max_samples;
    };
    // AAC adds up to one frame of padding at each end.
    const std::vector<Case> cases = {
        {"tone.wav", 24000, 24000},
        {"-lead.wav", 24000, 24000},
        {"concat:odd.wav", 24000, 24000},
        {"clip.mp4", 32000 - 2048, 32000 + 2048},
    };
    for (const auto& c : cases) {
        std::vector<double> reports;
        auto samples = decode_speech_audio(*dir / c.file, [&](double s) { reports.push_back(s); });
        // An assertion that ends the test, since the lines below dereference the result.
        ASSERT_TRUE(samples.ok()) << c.file << ": " << samples.error();
        EXPECT_GE(samples->size(), c.min_samples) << c.file;
        EXPECT_LE(samples->size(), c.max_samples) << c.file;
        // Equal neighbours pass; only progress that goes backwards fails. Each input lasts over a
        // second, so at least one report is due.
        EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << c.file;
        EXPECT_FALSE(reports.empty()) << c.file;
    }
}

TEST_F(Media, TheToneSurvivesDecoding) {
    // A null callback becomes an empty std::function, so decoding must also work with nobody
    // listening.
    auto samples = decode_speech_audio(*dir / "tone.wav", nullptr);
    ASSERT_TRUE(samples.ok());
    // A 440 Hz sine crosses zero 880 times a second.
    size_t crossings = 0;
    // Adds 1 per sign change between neighbours. Zero counts as non-negative, so a sample exactly
    // on the axis is not counted twice. About 1320 crossings over 1.5 s give 880; the tolerance of
    // 10 allows 15 crossings either way.
    for (size_t i = 1; i < samples->size(); ++i) crossings += ((*samples)[i - 1] < 0) != ((*samples)[i] < 0);
    EXPECT_NEAR(double(crossings) / 1.5, 880.0, 10.0);
}

TEST_F(Media, InputsWithoutSoundFailWithTheFileName) {
    // One is a valid container with no audio stream, the other no media at all; both must report
    // the same phrase.
    for (const char* file : {"silent-video.mp4", "notes.txt"}) {
        auto samples = decode_speech_audio(*dir / file, nullptr);
        ASSERT_FALSE(samples.ok()) << file;
        EXPECT_NE(samples.error().find("Could not decode audio from " + (*dir / file).string()), std::string::npos)
            << samples.error();
    }
}

TEST_F(Media, ReadabilityCheck) {
    EXPECT_TRUE(check_readable_file(*dir / "tone.wav").ok());
    auto missing = check_readable_file(*dir / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Cannot read " + (*dir / "missing.wav").string() + ": No such file or directory");
    // Opening a folder read-only can succeed on POSIX systems, so the check has to recognise
    // folders separately.
    auto folder = check_readable_file(dir->path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), "Cannot read " + dir->path().string() + ": it is a folder");
}

TEST_F(Media, ProbedDuration) {
    auto d = probe_duration(*dir / "tone.wav");
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_DOUBLE_EQ(*d, 1.5);
    EXPECT_FALSE(probe_duration(*dir / "notes.txt").ok());
}

// Tool lookup reads the environment; restore it after each case.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copied at once, because the setenv below may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was unset is removed again rather than left as an empty string, which a
        // lookup could treat differently.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Not a copy: the name must outlive this object, as the string literals used here do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(Media, ToolLookup) {
    TempDir tools;
    std::filesystem::create_symlink(*find_tool("ffmpeg"), tools / "ffmpeg");
    {
        // FFMPEG_DIR wins over PATH.
        ScopedEnv dir_env("FFMPEG_DIR", tools.path().string());
        // Compares with the link itself, so the lookup must return the path it found without
        // resolving it.
        EXPECT_EQ(find_tool("ffmpeg"), tools / "ffmpeg");
    }
    {
        // Nothing found: a clear error, and the working folder is never searched.
        ScopedEnv dir_env("FFMPEG_DIR", (tools / "none").string());
        // An empty PATH entry traditionally means the working folder, and the second entry is
        // relative to it; neither may be used.
        ScopedEnv path_env("PATH", ":relative/bin");
        const auto cwd = std::filesystem::current_path();
        // This folder does hold an ffmpeg link, so a lookup that honoured the empty entry would
        // find it and fail the test.
        std::filesystem::current_path(tools.path());
        EXPECT_FALSE(find_tool("ffmpeg").has_value());
        auto samples = decode_speech_audio(*dir / "tone.wav", nullptr);
        // Restored before the ASSERT below, which could otherwise leave the test with the working
        // folder still changed.
        std::filesystem::current_path(cwd);
        ASSERT_FALSE(samples.ok());
        EXPECT_EQ(samples.error(), "FFmpeg not found: install it or set FFMPEG_DIR");
    }
}

TEST(Child, ExitCodesAndKillOnDrop) {
    auto sh = find_tool("sh");
    ASSERT_TRUE(sh.has_value());
    struct Case {
        const char* script;
        int code;
        std::string out, err;
    };
    // The second script's shell kills itself with signal 9, which is expected as 128 + 9 = 137,
    // the way shells report it.
    const std::vector<Case> cases = {
        {"echo hello; echo oops >&2; exit 3", 3, "hello\n", "oops\n"},
        {"kill -9 $$", 128 + 9, "", ""},
        {"exit 0", 0, "", ""},
    };
    for (const auto& c : cases) {
        auto child = Child::start(*sh, {"-c", c.script});
        ASSERT_TRUE(child.ok());
        std::string out;
        // Standard output may arrive in several pieces, so they are appended; standard error is
        // collected by the child object and read afterwards.
        auto code = child->communicate([&](std::string_view s) { out += s; });
        ASSERT_TRUE(code.ok());
        EXPECT_EQ(*code, c.code) << c.script;
        EXPECT_EQ(out, c.out) << c.script;
        EXPECT_EQ(child->error_output(), c.err) << c.script;
    }

    pid_t pid = -1;
    {
        // Sleeps far longer than the test takes, so the process can only be gone below because the
        // child object ended it.
        auto child = Child::start(*sh, {"-c", "sleep 60"});
        ASSERT_TRUE(child.ok());
        pid = child->pid();
        // Same process group as this program, so a group kill reaches it.
        EXPECT_EQ(::getpgid(pid), ::getpgrp());
    }
    // Dropped: killed and reaped, so the pid no longer exists.
    EXPECT_EQ(::kill(pid, 0), -1);
    // A killed but unreaped child would remain as a zombie, for which kill with signal 0 still
    // succeeds; ESRCH therefore shows that it was reaped too.
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace qv::programs
