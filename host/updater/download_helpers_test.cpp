/*
 * Runs the download helpers over tables of inputs with exact expected results, and over real files
 * and folders in temporary directories. The clean-up test compares the full list of names left
 * behind, so a folder removed by mistake and one kept by mistake both show up.
 */
#include "host/updater/download_helpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "host/shell/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ArtifactFileName, KeepsSafeAsciiAndReplacesEachOtherCharacter) {
    struct Case {
        std::string name;
        uint64_t index;
        std::string expected;
    };
    // The accented letters take two bytes each and the emoji four, yet each becomes a single "_".
    // A percent sign is replaced, not decoded. The slashes of "../../etc/passwd" turn into "_",
    // which leaves one plain file name instead of a path.
    const Case cases[] = {
        {"Quorvane-1.6.0_x86_64.AppImage", 0, "Quorvane-1.6.0_x86_64.AppImage"},
        {"setup (1).exe", 0, "setup__1_.exe"},
        {"\xc3\xa9t\xc3\xa9.deb", 0, "_t_.deb"},
        {"\xf0\x9f\x98\x80x", 0, "_x"},
        {"../../etc/passwd", 0, ".._.._etc_passwd"},
        {"a%20b", 0, "a_20b"},
        {"", 0, "installer-1.bin"},
        {"", 4, "installer-5.bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(artifact_file_name(c.name, c.index), c.expected) << c.name;
}

TEST(InstallerFileNameFromUrl, TakesTheLastSegmentAsWritten) {
    struct Case {
        const char* url;
        const char* expected;
    };
    // Query and fragment are not part of the name, and a raw space comes back as "%20". Dot
    // segments are resolved before the last one is taken, so "/a/.." ends in an empty segment and
    // gives the default name.
    const Case cases[] = {
        {"https://cdn.example.com/releases/1.6.0/Quorvane.AppImage", "Quorvane.AppImage"},
        {"https://cdn.example.com/a/my%20setup.deb?sig=abc#frag", "my%20setup.deb"},
        {"https://cdn.example.com/a/my setup.deb", "my%20setup.deb"},
        {"https://cdn.example.com/releases/", "installer.bin"},
        {"https://cdn.example.com", "installer.bin"},
        {"https://cdn.example.com/a/b/../c.deb", "c.deb"},
        {"https://cdn.example.com/a/..", "installer.bin"},
        {"mailto:x@example.com", "installer.bin"},
        {"not an address", "installer.bin"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installer_file_name_from_url(c.url), c.expected) << c.url;
}

TEST(Sha256FileHex, HashesWholeFilesAndNamesThePathOnFailure) {
    TempDir dir;
    struct Case {
        std::string content;
        const char* digest;
    };
    // The longest content is 200000 bytes: three pieces of 65536, which make 196608, and 3392
    // bytes over.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Spans several 64 KiB reads, with a piece left over.
        {std::string(200000, 'a'), "2287d207f24a941ff3b56c04c8a25ad56b63e3023207b3bb5b4ac0c9869d74be"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        fs::path file = dir / ("f" + std::to_string(i));
        std::ofstream(file, std::ios::binary) << cases[i].content;
        auto digest = sha256_file_hex(file);
        ASSERT_TRUE(digest.ok()) << digest.error();
        EXPECT_EQ(*digest, cases[i].digest);
    }
    fs::path missing = dir / "missing";
    auto err = sha256_file_hex(missing);
    ASSERT_FALSE(err.ok());
    // The message carries only the last part of the path, so the folder it lies in does not show
    // up in the error.
    EXPECT_EQ(err.error(), "Failed to open file for checksum " + missing.filename().string() + ": No such file or directory");
    // Opening a folder read-only succeeds, so this reaches the read error rather than the open
    // error. Only the start of the message is compared, which leaves the system's wording of the
    // cause free.
    auto dir_err = sha256_file_hex(dir.path());
    ASSERT_FALSE(dir_err.ok());
    EXPECT_TRUE(dir_err.error().starts_with("Failed to read file for checksum " + dir.path().filename().string() + ": "))
        << dir_err.error();
}

// A set, because directory iteration gives no fixed order.
std::set<std::string> names_in(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(CleanupOldDownloadDirs, KeepsOnlyFoldersOfTheVersionAndPlainFiles) {
    TempDir dir;
    fs::path root = dir / "installer-downloads";
    for (const char* folder : {"1.6.0-aaaa", "1.6.0-", "1.6.0", "1.5.9-bbbb", "1.6.0.1-cccc", "other"})
        fs::create_directories(root / folder / "inner");
    std::ofstream(root / "1.5.9-bbbb" / "inner" / "setup.bin") << "x";
    std::ofstream(root / "1.5.0-notes.txt") << "plain file";
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "x";
    fs::create_directory_symlink(outside, root / "linked");

    cleanup_old_download_dirs(root, "1.6.0");
    EXPECT_EQ(names_in(root), (std::set<std::string>{"1.6.0-aaaa", "1.6.0-", "1.5.0-notes.txt", "linked"}));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));  // a link is never followed into

    cleanup_old_download_dirs(dir / "absent", "1.6.0");  // nothing to do, nothing thrown
    EXPECT_FALSE(fs::exists(dir / "absent"));
}

TEST(NowUnixMs, IsTheSystemClockInMilliseconds) {
    // Reading the clock before and after brackets the result without a sleep. The bounds are
    // inclusive because all three readings can fall in the same millisecond; setting the clock
    // back during the test would break it.
    auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    uint64_t now = now_unix_ms();
    auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    EXPECT_GE(now, static_cast<uint64_t>(before));
    EXPECT_LE(now, static_cast<uint64_t>(after));
}

}  // namespace
}  // namespace qv
