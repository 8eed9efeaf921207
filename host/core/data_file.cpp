/*
 * Reads regular files whole under a size limit. The name and path readers open with read_flags and
 * hand the descriptor to read_opened, which ends in read_regular_fd; open_real_regular_file
 * returns the open descriptor instead and applies no limit. The file type is taken from the
 * descriptor, not the path, so the file checked is the one read.
 */
#include "host/core/data_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "host/core/dir_handle.h"
#include "host/core/unique_fd.h"

namespace qv {

namespace {

// O_NONBLOCK keeps the open from waiting on a FIFO, which is then refused by its type.
constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;

// Takes over fd and closes it on return. A failed open must come straight here, while errno is
// still its own.
Result<std::string> read_opened(int fd, size_t limit) {
    if (fd < 0)
        return Error{std::strerror(errno)};
    UniqueFd file(fd);
    return read_regular_fd(file.get(), limit);
}

}  // namespace

Result<std::string> read_regular_fd(int fd, size_t limit) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Error{std::strerror(errno)};
    return read_regular_fd(fd, info, limit);
}

Result<std::string> read_regular_fd(int fd, const struct stat& info, size_t limit) {
    if (!S_ISREG(info.st_mode))
        return Error{"not a regular file"};
    // The shift rounds down, so a limit of 1024 bytes reads as "over 0 MiB".
    auto too_large = [&] { return Error{fmt::format("file too large (over {} MiB)", limit >> 20)}; };
    if (static_cast<uint64_t>(info.st_size) > limit)
        return too_large();
    std::string out;
    // One read into the answer sees the whole file when it holds what fstat said: asking
    // for a byte more and getting exactly the size is the end of the file.
    auto size = static_cast<size_t>(info.st_size);
    // For a 2-byte file this asks for 3 and gets 2, which ends the job in one read.
    out.resize(size + 1);
    ssize_t first = ::read(fd, out.data(), size + 1);
    if (first >= 0 && static_cast<size_t>(first) == size) {
        out.resize(size);
        return out;
    }
    // The size did not match or the read was interrupted: what arrived is kept and the loop reads
    // on to the end.
    out.resize(first > 0 ? static_cast<size_t>(first) : 0);
    if (first < 0 && errno != EINTR)
        return Error{std::strerror(errno)};
    if (out.size() > limit)
        return too_large();
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error{std::strerror(errno)};
        }
        if (n == 0)
            return out;
        // The file may grow while it is read.
        if (out.size() + static_cast<size_t>(n) > limit)
            return too_large();
        out.append(buffer, static_cast<size_t>(n));
    }
}

Result<std::string> read_data_file_at(int dir, std::string_view name, size_t limit) {
    return read_opened(::openat(dir, std::string(name).c_str(), read_flags), limit);
}

Result<std::string> read_data_file(const std::filesystem::path& path, size_t limit) {
    return read_opened(::open(path.c_str(), read_flags), limit);
}

Result<UniqueFd> open_real_regular_file(const std::filesystem::path& real) {
    if (!real.is_absolute())
        return Error{"not a regular file"};
    // Starting at the root lets open_beneath walk the whole path, "/a/b" as "a/b".
    auto root = TRY(open_dir("/"));
    auto file = TRY(open_beneath(root.get(), real.relative_path(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return Error{std::strerror(errno)};
    if (!S_ISREG(info.st_mode))
        return Error{"not a regular file"};
    return file;
}

}  // namespace qv
