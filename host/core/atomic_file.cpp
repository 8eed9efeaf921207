#include "host/core/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view content, unsigned mode) {
    auto dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    std::string temp = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Fd file;
    file.fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (file.fd < 0)
        return Error{errno_text()};
    auto fail = [&](std::string text) -> Status {
        ::unlink(temp.c_str());
        return Error{std::move(text)};
    };
    ::fchmod(file.fd, mode);
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(file.fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno_text());
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(file.fd) != 0)
        return fail(errno_text());
    if (::close(file.fd) != 0) {
        file.fd = -1;
        return fail(errno_text());
    }
    file.fd = -1;
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno_text());
    // Make the rename itself durable.
    Fd folder;
    folder.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    return {};
}

Status copy_regular_file_atomic(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(source, ec))
        return Error{ec ? ec.message() : std::string("not a regular file")};
    fs::path partial = target.parent_path() / ("." + target.filename().string() + ".partial");
    auto fail = [&](std::string text) -> Status {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return Error{std::move(text)};
    };
    if (!fs::copy_file(source, partial, fs::copy_options::overwrite_existing, ec))
        return fail(ec.message());
    fs::rename(partial, target, ec);
    if (ec)
        return fail(ec.message());
    return {};
}

Result<std::string> read_file(const fs::path& path) {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0)
        return Error{errno_text()};
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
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

std::mutex& file_lock(const fs::path& path) {
    static std::mutex map_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::error_code ec;
    auto key = fs::absolute(path, ec).lexically_normal().string();
    std::lock_guard lock(map_mutex);
    auto& slot = locks[key];
    if (!slot)
        slot = std::make_unique<std::mutex>();
    return *slot;
}

}  // namespace qv
