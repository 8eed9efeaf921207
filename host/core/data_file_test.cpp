#include "host/core/data_file.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Planted in place of a data file, each must be refused at once: none may
// block the reader or stream into memory without end.
TEST(DataFile, OnlyRegularFilesWithinTheCapAreRead) {
    std::string pattern = (fs::temp_directory_path() / "qv-data-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    std::ofstream(dir / "ok.json") << "{}";
    std::ofstream(dir / "big.json") << std::string(2048, 'x');
    fs::create_symlink("/dev/zero", dir / "zero.json");
    fs::create_symlink(dir / "ok.json", dir / "link.json");
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_directories(dir / "folder.json");

    struct Case {
        const char* name;
        std::string expected;  // the content, or "!" and the error
    } cases[] = {
        {"ok.json", "{}"},
        {"zero.json", "!Too many levels of symbolic links"},
        {"link.json", "!Too many levels of symbolic links"},
        {"fifo.json", "!not a regular file"},
        {"folder.json", "!not a regular file"},
        {"big.json", "!file too large (over 0 MiB)"},
        {"missing.json", "!No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A hang would stop the whole suite: the read runs on its own thread.
        auto read = std::async(std::launch::async, [&] { return read_data_file(dir / c.name, 1024); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "blocked";
        auto text = read.get();
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(text.ok());
            EXPECT_EQ(text.error(), c.expected.substr(1));
        } else {
            ASSERT_TRUE(text.ok()) << text.error();
            EXPECT_EQ(*text, c.expected);
        }
    }
    fs::remove_all(dir);
}

// Media files are opened by their real path: a link anywhere on it means it
// was swapped after the path was resolved.
TEST(DataFile, RealRegularFilesOpenWithoutLinksOrWaiting) {
    std::string pattern = (fs::temp_directory_path() / "qv-real-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = fs::canonical(pattern);
    fs::create_directories(dir / "real");
    std::ofstream(dir / "real/a.wav") << "RIFF";
    fs::create_directory_symlink(dir / "real", dir / "linked");
    fs::create_symlink(dir / "real/a.wav", dir / "real/link.wav");
    ASSERT_EQ(::mkfifo((dir / "real/fifo.wav").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        std::string error;  // empty: opens
    } cases[] = {
        {dir / "real/a.wav", ""},
        {dir / "linked/a.wav", "Too many levels of symbolic links"},
        {dir / "real/link.wav", "Too many levels of symbolic links"},
        {dir / "real/fifo.wav", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {dir / "real", "not a regular file"},
        {"real/a.wav", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto open = std::async(std::launch::async, [&] { return open_real_regular_file(c.path); });
        ASSERT_EQ(open.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "blocked";
        auto file = open.get();
        EXPECT_EQ(file.ok() ? std::string() : file.error(), c.error);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
