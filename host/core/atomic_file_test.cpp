#include "host/core/atomic_file.h"

#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qv {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, ModeIsApplied) {
    auto path = dir / "secret.log";
    ASSERT_TRUE(write_file_atomic(path, "x", 0600).ok());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, MissingFolderIsAnError) {
    EXPECT_FALSE(write_file_atomic(dir / "nope" / "file", "x").ok());
    EXPECT_FALSE(read_file(dir / "absent").ok());
}

TEST_F(AtomicFile, ConcurrentReadersNeverSeeATornFile) {
    auto path = dir / "data";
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
    EXPECT_EQ(&file_lock(dir / "x"), &file_lock(dir / "." / "x"));
    EXPECT_NE(&file_lock(dir / "x"), &file_lock(dir / "y"));
}

}  // namespace qv
