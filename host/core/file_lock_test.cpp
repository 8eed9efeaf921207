#include "host/core/file_lock.h"

#include <charconv>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/dir_handle.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// One load-change-save of a counter file under the lock.
void increment(int dir) {
    auto lock = FileLock::acquire(dir, "counter.json");
    auto text = read_data_file_at(dir, "counter.json", record_file_limit);
    int value = 0;
    if (text.ok())
        std::from_chars(text->data(), text->data() + text->size(), value);
    (void)write_file_atomic_at(dir, "counter.json", std::to_string(value + 1));
}

// Processes and threads on one folder never lose each other's changes, and
// the lock leaves nothing behind in the folder.
TEST(FileLock, ProcessesAndThreadsLoseNoChange) {
    std::string pattern = (fs::temp_directory_path() / "qv-lock-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path dir = pattern;
    constexpr int processes = 4, threads = 2, rounds = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each process opens the folder on its own, as qv-invoke and the window do.
            auto folder = open_dir(dir);
            std::vector<std::thread> workers;
            for (int t = 0; t < threads; ++t)
                workers.emplace_back([&] {
                    for (int i = 0; i < rounds; ++i)
                        increment(folder->get());
                });
            for (auto& worker : workers)
                worker.join();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(*read_data_file(dir / "counter.json", record_file_limit),
              std::to_string(processes * threads * rounds));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv
