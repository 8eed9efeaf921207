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

}  // namespace
}  // namespace qv
