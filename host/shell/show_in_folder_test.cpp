/*
 * Runs show_in_folder against a shell script placed first on PATH, so each start shows up as a
 * file on disk. The fixture builds a temporary tree per test, points PATH at the script, and puts
 * PATH and the working folder back afterwards. Tests call show_in_folder, poll the records folder
 * through wait_for, then compare the recorded arguments with the expected folder. PATH and the
 * working folder belong to the whole process, so these tests must not run concurrently inside one
 * process.
 */
#include "host/shell/show_in_folder.h"

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened reads as an empty string; zombie_children relies on that for /proc
// entries without a stat file.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A stand-in xdg-open first on PATH: each start leaves one file with its
// argv, one argument a line, named by its pid. When the hold file exists it
// then stays running until released (or 20 s pass) and says which happened.
class FakeFileManager : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so it needs a writable string, not a
        // literal.
        std::string tmpl = (fs::temp_directory_path() / "qv-folder-XXXXXX").string();
        root_ = mkdtemp(tmpl.data());
        bin_ = root_ / "bin";
        records_ = root_ / "records";
        data_ = root_ / "data";
        fs::create_directories(bin_);
        fs::create_directories(records_);
        fs::create_directories(data_);
        std::ofstream script(bin_ / "xdg-open");
        // $$ is the script's own pid, giving records such as 4242.args. Each record is written as
        // .tmp and then renamed, so a poll by extension can't read a half-written one.
        script << "#!/bin/sh\n"
               << "out='" << records_.string() << "'/$$\n"
               << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" \"$out.args\"\n"
               << "if [ -e '" << (root_ / "hold").string() << "' ]; then\n"
               << "  i=0; while [ ! -e '" << (root_ / "release").string() << "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
               << "  if [ -e '" << (root_ / "release").string() << "' ]; then echo released; else echo timed-out; fi > \"$out.tmp\"\n"
               << "  mv \"$out.tmp\" \"$out.held\"\n"
               << "fi\n";
        // Closing flushes the buffered text; a start before this could run an empty or partial
        // script.
        script.close();
        fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
        if (const char* path = std::getenv("PATH"))
            saved_path_ = path;
        // The old PATH stays behind bin_ because the script itself needs mv and sleep from it.
        set_path(bin_.string() + ":" + saved_path_);
        saved_cwd_ = fs::current_path();
    }

    // The working folder may be inside root_, so it is restored before the tree is removed. The
    // error codes keep a failed cleanup from throwing.
    void TearDown() override {
        set_path(saved_path_);
        std::error_code ec;
        fs::current_path(saved_cwd_, ec);
        fs::remove_all(root_, ec);
    }

    static void set_path(const std::string& value) { setenv("PATH", value.c_str(), 1); }

    // Returns full paths whose extension equals suffix, dot included, so 4242.tmp is not counted
    // under ".args". An unreadable folder gives an empty set.
    std::set<std::string> records(std::string_view suffix) const {
        std::set<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(records_, ec))
            if (e.path().extension() == suffix)
                names.insert(e.path().string());
        return names;
    }

    // Waits for the count of finished records to reach n (bounded, so a
    // file manager that never starts fails the test instead of hanging it).
    std::set<std::string> wait_for(size_t n, std::string_view suffix = ".args") const {
        // 400 rounds of 25 ms bound the wait to about 10 s. After that the last set is returned
        // even when it holds fewer than n, so callers must check its size.
        for (int i = 0; i < 400; ++i) {
            auto found = records(suffix);
            if (found.size() >= n)
                return found;
            std::this_thread::sleep_for(25ms);
        }
        return records(suffix);
    }

    // The final newline adds no extra element: "/a\n" gives one line. An argument containing a
    // newline would count as two.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    fs::path root_, bin_, records_, data_;
    std::string saved_path_;
    fs::path saved_cwd_;
};

TEST_F(FakeFileManager, OpensTheFolderOfAFileOrTheFolderItself) {
    fs::create_directories(data_ / "Workspace" / "transcripts");
    std::ofstream(data_ / "Workspace" / "transcripts" / "171.json") << "{}";
    // These two names look like an option and a URL; passed on as relative names they could be
    // taken for one.
    fs::create_directories(data_ / "-rf");
    fs::create_directories(data_ / "http:example.com");
    std::ofstream(data_ / "notes.txt") << "x";
    fs::create_directory_symlink(data_ / "Workspace", data_ / "link-to-folder");
    fs::create_symlink(data_ / "Workspace" / "transcripts" / "171.json", data_ / "link-to-file");
    // The relative cases resolve against this folder. "notes.txt" has an empty parent path, which
    // show_in_folder replaces with ".".
    fs::current_path(data_);

    struct Case {
        std::string path;
        fs::path opens;  // the folder the file manager must get
    } cases[] = {
        {(data_ / "Workspace" / "transcripts" / "171.json").string(), data_ / "Workspace" / "transcripts"},
        {(data_ / "Workspace").string(), data_ / "Workspace"},
        {(data_ / "Workspace").string() + "/", data_ / "Workspace"},
        {(data_ / "link-to-folder").string(), data_ / "Workspace"},
        {(data_ / "link-to-file").string(), data_},
        {"notes.txt", data_},
        {"Workspace", data_ / "Workspace"},
        {"-rf", data_ / "-rf"},
        {"http:example.com", data_ / "http:example.com"},
    };
    // Records are named by pid, which says nothing reliable about start order, so the new one is
    // found by comparing with the set seen in the previous round.
    size_t started = 0;
    std::set<std::string> seen;
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto status = show_in_folder(c.path);
        ASSERT_TRUE(status.ok()) << status.error();
        auto now = wait_for(++started);
        ASSERT_EQ(now.size(), started);
        std::string newest;
        for (auto& name : now)
            if (!seen.count(name))
                newest = name;
        seen = now;
        auto argv = lines(slurp(newest));
        ASSERT_EQ(argv.size(), 1u) << "exactly one argument";
        // Always absolute: neither an option nor a URL to the file manager.
        EXPECT_EQ(argv[0].front(), '/');
        // Compares the folders themselves, not their spelling: "notes.txt" arrives as the data
        // folder with "/." appended, and link-to-folder under the link's own name.
        EXPECT_TRUE(fs::equivalent(argv[0], c.opens)) << argv[0];
    }
}

TEST_F(FakeFileManager, RefusesTargetsThatAreNotExistingFoldersAndStartsNothing) {
    std::ofstream(data_ / "file.txt") << "x";
    fs::create_symlink(data_ / "gone", data_ / "dangling");
    // The last case needs the explicit length 9, one NUL plus the eight characters of "/missing",
    // or the literal would end at the NUL. The text before the NUL is an existing folder, so
    // cutting the path there would wrongly succeed.
    const std::string cases[] = {
        "",
        (data_ / "missing").string(),
        (data_ / "missing" / "file.txt").string(),
        (data_ / "file.txt" / "inner").string(),
        (data_ / "dangling").string(),
        data_.string() + std::string("\0/missing", 9),
    };
    for (auto& path : cases) {
        auto status = show_in_folder(path);
        ASSERT_FALSE(status.ok()) << path;
        EXPECT_EQ(status.error(), "Folder does not exist") << path;
    }
    // One good call afterwards, so the refused ones had time to show up.
    ASSERT_TRUE(show_in_folder(data_.string()).ok());
    auto started = wait_for(1);
    // wait_for returns at the first record, so this pause gives a stray start from a refused path
    // time to appear.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(records(".args").size(), 1u);
    EXPECT_TRUE(fs::equivalent(lines(slurp(*started.begin())).at(0), data_));
}

// Both calls name the same folder, so merging repeated requests into one start would fail here.
TEST_F(FakeFileManager, EveryCallStartsItsOwnFileManager) {
    ASSERT_TRUE(show_in_folder(data_.string()).ok());
    ASSERT_TRUE(show_in_folder(data_.string()).ok());
    EXPECT_EQ(wait_for(2).size(), 2u);
}

// Process ids of our children that have exited but were not reaped.
std::vector<int> zombie_children() {
    std::vector<int> zombies;
    std::string self = std::to_string(getpid());
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string stat = slurp(e.path() / "stat");
        // In "4242 (sh) Z 4100 ..." the command name may itself contain spaces or parentheses.
        // Searching for the last ")" finds its true end, and the state begins two characters
        // later.
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state, ppid;
        fields >> state >> ppid;
        if (ppid == self && state == "Z")
            zombies.push_back(std::stoi(e.path().filename()));
    }
    return zombies;
}

TEST_F(FakeFileManager, ReturnsWhileTheFileManagerRunsAndReapsItAfterwards) {
    // The hold file must exist before the call, because the script looks for it once, right after
    // recording its arguments.
    std::ofstream(root_ / "hold") << "";
    ASSERT_TRUE(show_in_folder(data_.string()).ok());
    // Returned although the file manager is still waiting to be released.
    ASSERT_EQ(wait_for(1).size(), 1u);
    std::ofstream(root_ / "release") << "";
    auto held = wait_for(1, ".held");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(slurp(*held.begin()), "released\n");

    std::vector<int> zombies;
    // Reaping happens on a detached thread some time after the script exits, so the check is
    // repeated for up to about 10 s.
    for (int i = 0; i < 400; ++i) {
        zombies = zombie_children();
        if (zombies.empty())
            break;
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_TRUE(zombies.empty()) << "an exited file manager was never reaped";
}

TEST_F(FakeFileManager, MissingFileManagerIsReported) {
    // PATH is replaced here, not extended, so neither the script nor an installed xdg-open can be
    // found and posix_spawnp reports ENOENT.
    set_path((root_ / "empty-bin").string());
    auto status = show_in_folder(data_.string());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), "Failed to open folder: No such file or directory");
}

}  // namespace
}  // namespace qv
