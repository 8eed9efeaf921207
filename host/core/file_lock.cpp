#include "host/core/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

// Keyed by the folder's identity, so two spellings of one path share a lock.
std::mutex& mutex_for(const std::string& key) {
    static std::mutex map_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard lock(map_mutex);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

bool lock_exclusive(int fd) {
    int rc;
    while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

}  // namespace

FileLock FileLock::acquire(int dir, std::string_view name) {
    struct stat info {};
    std::string key = ::fstat(dir, &info) == 0 ? fmt::format("{}:{}/{}", info.st_dev, info.st_ino, name)
                                               : fmt::format("fd{}/{}", dir, name);
    std::unique_lock mutex(mutex_for(key));
    // The folder itself carries the lock: nothing is left beside the file.
    // It needs a handle of its own, since flock belongs to the open file.
    UniqueFd folder(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid() && lock_exclusive(folder.get()))
        return FileLock(std::move(mutex), std::move(folder));
    // Network file systems lock only files opened for writing: a lock file
    // beside it then.
    std::string lock_name = fmt::format(".{}.lock", name);
    UniqueFd file(::openat(dir, lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    // A file system without flock leaves the mutex alone in charge.
    if (file.valid() && !lock_exclusive(file.get()))
        file.reset();
    return FileLock(std::move(mutex), std::move(file));
}

FileLock FileLock::acquire(const fs::path& file) {
    auto parent = file.parent_path();
    if (parent.empty())
        parent = ".";
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        std::error_code ec;
        std::string key = "path:" + fs::absolute(file, ec).lexically_normal().string();
        return FileLock(std::unique_lock(mutex_for(key)), UniqueFd());
    }
    return acquire(dir.get(), file.filename().string());
}

}  // namespace qv
