/*
 * Runs the atomic writers, the per-path lock and the sweep on real files in a scratch folder that
 * the fixture recreates for each test. Atomicity is judged from outside, by reading the target
 * while a thread replaces it and after a forked writer has been killed. The sweep leaves recently
 * changed files alone, so the tests back-date their leftovers with make_old before calling it and
 * then compare the names that remain.
 */
#include "host/core/atomic_file.h"

#include <filesystem>
#include <chrono>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/core/dir_handle.h"

namespace qv {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder;
        // tests within one process reuse it, so it is cleared first.
        dir = fs::temp_directory_path() / ("qv-atomic-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AtomicFile, ReplacesWholeAndLeavesNoTempFiles) {
    auto path = dir / "settings.json";
    ASSERT_TRUE(write_file_atomic(path, "first").ok());
    ASSERT_TRUE(write_file_atomic(path, "second, longer").ok());
    EXPECT_EQ(*read_file(path), "second, longer");
    // A single entry shows that both temp files were renamed away.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, ModeIsApplied) {
    auto path = dir / "secret.log";
    ASSERT_TRUE(write_file_atomic(path, "x", 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // st_mode also holds the file type, which the mask drops.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, MissingFolderIsAnError) {
    EXPECT_FALSE(write_file_atomic(dir / "nope" / "file", "x").ok());
    EXPECT_FALSE(read_file(dir / "absent").ok());
}

TEST_F(AtomicFile, ConcurrentReadersNeverSeeATornFile) {
    auto path = dir / "data";
    // Larger than the 65536-byte buffer of read_file, so a read takes several calls and would show
    // a mixture if the file were rewritten in place.
    std::string a(100000, 'a'), b(100000, 'b');
    ASSERT_TRUE(write_file_atomic(path, a).ok());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 50; ++i)
            (void)write_file_atomic(path, i % 2 ? a : b);
        stop = true;
    });
    while (!stop) {
        auto text = read_file(path);
        ASSERT_TRUE(text.ok());
        EXPECT_TRUE(*text == a || *text == b);
    }
    writer.join();
}

TEST_F(AtomicFile, OnePathOneLock) {
    // Comparing addresses shows whether two spellings reach the same mutex.
    EXPECT_EQ(&file_lock(dir / "x"), &file_lock(dir / "." / "x"));
    EXPECT_NE(&file_lock(dir / "x"), &file_lock(dir / "y"));
}

namespace {

void make_old(const fs::path& path) {
    // The access time is left alone and the modification time goes back to 2001, far beyond the
    // settle window.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The iterator does not descend into linked folders by default, so a link is listed but not what
// lies behind it.
std::set<std::string> names_below(const fs::path& dir) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(dir).string());
    return out;
}

}  // namespace

// Only our own temp names, only regular files nobody is writing, only as
// deep as asked, never through a link.
TEST_F(AtomicFile, InterruptedSavesAreSweptAndNothingElse) {
    // The temporary stream closes at the end of its statement, before make_old, so no late flush
    // can renew the time.
    auto old_file = [&](const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "partial";
        make_old(path);
    };
    fs::path outside = dir / "outside";
    fs::path swept = dir / "swept";
    old_file(swept / ".settings.json.tmp-Ab12Cd");
    old_file(swept / ".video.mp4.partial");
    old_file(swept / "sub" / ".metadata.json.tmp-zzzzzz");
    // Two levels down, while the sweep below is called with depth 1.
    old_file(swept / "sub" / "deeper" / ".metadata.json.tmp-yyyyyy");
    // Each of these five misses the name pattern in one way: no leading dot, five suffix
    // characters, a '!' in the suffix, nothing before the marker, and again no leading dot.
    old_file(swept / "settings.json.tmp-Ab12Cd");
    old_file(swept / ".x.tmp-Ab12C");
    old_file(swept / ".x.tmp-Ab12C!");
    old_file(swept / ".tmp-Ab12Cd");
    old_file(swept / "notes.partial");
    old_file(outside / ".far.tmp-Ab12Cd");
    fs::create_symlink(outside, swept / "link");
    // Here and in the next line the name matches but the entry is a link or a folder, so it stays.
    fs::create_symlink(outside / ".far.tmp-Ab12Cd", swept / ".l.tmp-Ab12Cd");
    fs::create_directories(swept / ".folder.tmp-Ab12Cd");
    // Not back-dated, so its age alone protects it.
    std::ofstream(swept / ".fresh.tmp-Ab12Cd") << "being written";
    old_file(swept / ".held.tmp-Ab12Cd");
    // flock belongs to the open file description, so the sweep's own open conflicts with this one
    // even within the same process.
    int held = ::open((swept / ".held.tmp-Ab12Cd").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    auto folder = open_dir(swept);
    EXPECT_EQ(remove_interrupted_saves(folder->get(), 1), 3u);
    ::close(held);
    auto left = names_below(swept);
    EXPECT_TRUE(fs::exists(outside / ".far.tmp-Ab12Cd")) << "behind a link";
    for (const char* gone : {".settings.json.tmp-Ab12Cd", ".video.mp4.partial", "sub/.metadata.json.tmp-zzzzzz"})
        EXPECT_FALSE(left.contains(gone)) << gone;
    for (const char* kept : {"sub/deeper/.metadata.json.tmp-yyyyyy", "settings.json.tmp-Ab12Cd", ".x.tmp-Ab12C",
                             ".x.tmp-Ab12C!", ".tmp-Ab12Cd", "notes.partial", ".l.tmp-Ab12Cd", ".folder.tmp-Ab12Cd", ".fresh.tmp-Ab12Cd", ".held.tmp-Ab12Cd"})
        EXPECT_TRUE(left.contains(kept)) << kept;
}

// A save killed at any point leaves the old or the new content, and at most
// a temp file of ours that the sweep recognises.
TEST_F(AtomicFile, SavesKilledMidwayLeaveOnlySweepableTempFiles) {
    auto path = dir / "workspaces.json";
    // 4 MiB makes a save last long enough for a kill to have a fair chance of landing inside it.
    std::string a(4 << 20, 'a'), b(4 << 20, 'b');
    ASSERT_TRUE(write_file_atomic(path, a).ok());
    for (int round = 0; round < 5; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child never leaves this loop, so it cannot return into the test runner; only the
            // signal ends it.
            for (int i = 0;; ++i)
                (void)write_file_atomic(path, i % 2 ? a : b);
        }
        // Waits of 20, 35, 50, 65 and 80 ms vary the point at which the save is cut off.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        auto text = read_file(path);
        ASSERT_TRUE(text.ok());
        EXPECT_TRUE(*text == a || *text == b);
    }
    // The leftovers are only moments old and would be skipped as fresh. The target is back-dated
    // too, and its name alone keeps it.
    for (const auto& entry : fs::directory_iterator(dir))
        make_old(entry.path());
    auto folder = open_dir(dir);
    remove_interrupted_saves(folder->get(), 0);
    EXPECT_EQ(names_below(dir), (std::set<std::string>{"workspaces.json"}));
}

}  // namespace qv
