#pragma once
// The lock of a load-change-save of one data file (workspaces.json,
// metadata.json, settings.json), held against the other threads of this
// process and against other processes on the same data folder (qv-invoke
// beside the window): a process-wide mutex, then flock on the file's
// folder (on a lock file ".<name>.lock" beside it where the file system
// cannot lock a folder). The file itself is replaced by rename at each
// save, so it cannot carry the lock.

#include <filesystem>
#include <mutex>
#include <string_view>

#include "host/core/unique_fd.h"

namespace qv {

class FileLock {
public:
    // Blocks until both are held. Where the lock file cannot be made (a
    // read-only or vanished folder) only the mutex is held: the save that
    // follows fails on its own.
    static FileLock acquire(int dir, std::string_view name);
    // The same with the folder opened from the file's path.
    static FileLock acquire(const std::filesystem::path& file);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    // Whether another process is kept out too (tests).
    bool holds_file_lock() const { return lock_file_.valid(); }

private:
    FileLock(std::unique_lock<std::mutex> mutex, UniqueFd lock_file)
        : mutex_(std::move(mutex)), lock_file_(std::move(lock_file)) {}

    // Released in reverse: the flock first, then the mutex.
    std::unique_lock<std::mutex> mutex_;
    UniqueFd lock_file_;
};

}  // namespace qv
