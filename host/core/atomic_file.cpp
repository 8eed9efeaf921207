/*
 * Replaces a file by filling a temp file beside it and renaming that over the name, so whoever
 * opens the path gets the old content or the new. Both writing routes take their temp file from
 * create_temp_at, and remove_interrupted_saves relies on the name and flock given there to tell a
 * leftover from a save in progress. A failure up to and including the rename unlinks the temp file
 * and leaves the target alone. The mutexes of file_lock are separate: the writers here do not take
 * them, so callers hold one themselves around a load-change-save.
 */
#include "host/core/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/dir_handle.h"
#include "host/core/unique_fd.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view temp_marker = ".tmp-";
// Shared by create_temp_at and is_interrupted_save_name: after a change, the sweep no longer
// recognises leftovers with the old length.
constexpr size_t temp_suffix_length = 6;
// A temp file younger than this may belong to a writer that has created it
// but not yet taken its lock.
constexpr time_t settle_seconds = 10;

std::string errno_text() { return std::strerror(errno); }

bool is_suffix_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A new, exclusively created temp file beside name, locked for as long as
// the handle lives.
Result<std::pair<UniqueFd, std::string>> create_temp_at(int dir, std::string_view name) {
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[temp_suffix_length];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return Error{errno_text()};
        std::string temp = "." + std::string(name) + std::string(temp_marker);
        // sizeof counts the closing NUL, hence the minus one: byte 200 gives 200 % 62 = 14, the
        // letter 'o'.
        for (unsigned char byte : random)
            temp += alphabet[byte % (sizeof alphabet - 1)];
        // O_EXCL refuses any existing entry, even a dangling link, and the loop then draws a new
        // suffix.
        int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return Error{errno_text()};
        }
        ::flock(fd, LOCK_EX | LOCK_NB);
        return std::pair{UniqueFd(fd), std::move(temp)};
    }
    return Error{std::strerror(EEXIST)};
}

// write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at offset 4 with
// 6 left.
Status write_all(int fd, std::string_view content) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error{errno_text()};
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

Result<UniqueFd> open_parent(const fs::path& path) {
    auto dir = path.parent_path();
    // A bare name such as "a.json" has an empty parent path, which means the current folder.
    if (dir.empty())
        dir = ".";
    return open_dir(dir);
}

}  // namespace

Status write_file_atomic_at(int dir, std::string_view name, std::string_view content, unsigned mode) {
    auto [file, temp] = TRY(create_temp_at(dir, name));
    // The error text is built as the argument, before unlinkat can overwrite errno.
    auto fail = [&, &temp = temp](std::string text) -> Status {
        ::unlinkat(dir, temp.c_str(), 0);
        return Error{std::move(text)};
    };
    ::fchmod(file.get(), mode);
    if (auto written = write_all(file.get(), content); !written.ok())
        return fail(written.error());
    // The data has to be on disk before the name points at it, or a power loss after the rename
    // could leave the target incomplete.
    if (::fsync(file.get()) != 0)
        return fail(errno_text());
    if (::renameat(dir, temp.c_str(), dir, std::string(name).c_str()) != 0)
        return fail(errno_text());
    // The lock goes with the close; the rename itself is made durable.
    if (::close(file.release()) != 0)
        return Error{errno_text()};
    ::fsync(dir);
    return {};
}

Status write_file_atomic(const fs::path& path, std::string_view content, unsigned mode) {
    auto dir = TRY(open_parent(path));
    return write_file_atomic_at(dir.get(), path.filename().string(), content, mode);
}

Status copy_regular_file_atomic(const fs::path& source, const fs::path& target) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once, so the fstat below can
    // refuse it.
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!from.valid())
        return Error{errno_text()};
    struct stat info {};
    if (::fstat(from.get(), &info) != 0)
        return Error{errno_text()};
    if (!S_ISREG(info.st_mode))
        return Error{"not a regular file"};
    auto dir = TRY(open_parent(target));
    auto name = target.filename().string();
    auto [file, temp] = TRY(create_temp_at(dir.get(), name));
    auto copied = copy_fd_contents(from.get(), file.get());
    // One status carries both steps: a failed copy skips the rename, and either failure leads to
    // the unlink.
    if (copied.ok() && ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0)
        copied = Error{errno_text()};
    if (!copied.ok())
        ::unlinkat(dir.get(), temp.c_str(), 0);
    return copied;
}

// Unlike read_data_file, this follows links and sets no size limit.
Result<std::string> read_file(const fs::path& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return Error{errno_text()};
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error{errno_text()};
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Entries are never erased, so the returned reference stays good after map_mutex is released; that
// mutex covers only the lookup, not the caller's wait.
std::mutex& file_lock(const fs::path& path) {
    static std::mutex map_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    // "d/./x" and "d/x" share a key, but links are not resolved, so a link and its target get
    // different locks.
    auto key = fs::absolute(path, ec).lexically_normal().string();
    std::lock_guard lock(map_mutex);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

bool is_interrupted_save_name(std::string_view name) {
    if (name.size() < 2 || name[0] != '.')
        return false;
    constexpr std::string_view partial = ".partial";
    if (name.size() > partial.size() + 1 && name.ends_with(partial))
        return true;
    // The tail is 5 + 6 = 11 characters, and a dot and at least one more must precede it:
    // ".tmp-Ab12Cd" fails, ".x.tmp-Ab12Cd" passes.
    size_t tail = temp_marker.size() + temp_suffix_length;
    if (name.size() <= tail + 1)
        return false;
    auto marker = name.substr(name.size() - tail, temp_marker.size());
    auto suffix = name.substr(name.size() - temp_suffix_length);
    return marker == temp_marker && std::all_of(suffix.begin(), suffix.end(), is_suffix_char);
}

size_t remove_interrupted_saves(int dir, int depth) {
    auto entries = list_dir(dir);
    if (!entries.ok())
        return 0;
    size_t removed = 0;
    // Measured against this, a file changed 4 seconds ago is skipped and one changed 10 seconds
    // ago goes on to the lock test.
    time_t now = ::time(nullptr);
    for (const auto& entry : *entries) {
        if (entry.type == EntryType::Directory && depth > 0) {
            if (auto below = open_beneath(dir, entry.name); below.ok())
                removed += remove_interrupted_saves(below->get(), depth - 1);
            continue;
        }
        if (entry.type != EntryType::Regular || !is_interrupted_save_name(entry.name))
            continue;
        // The entry may have been swapped since it was listed, so type and age are taken from the
        // opened file.
        UniqueFd file(::openat(dir, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A writer still at work holds the lock, or has only just begun.
        if (now - info.st_mtime < settle_seconds || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // The flock just taken is held until file closes at the end of this pass, after the
        // unlink.
        if (::unlinkat(dir, entry.name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace qv
