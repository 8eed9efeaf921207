/*
 * Hashes files, clears out download folders of other versions, derives file names from artifact
 * names and addresses, and reads the clock. The functions share no state. Only hashing reports
 * failure to the caller; clean-up logs its own, and the naming functions and the clock fall back
 * to a default.
 */
#include "host/updater/download_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "host/core/digest.h"
#include "host/core/log.h"
#include "host/core/utf8.h"
#include "host/updater/url_policy.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every way out of a function. Copying is deleted because a second owner
// would close the same number again, perhaps after it had been given to another file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<std::string> sha256_file_hex(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return error("Failed to open file for checksum " + path.filename().string() + ": " + std::strerror(errno));
    StreamDigest digest(DigestKind::Sha256);
    // A folder gets this far, since Linux lets it be opened read-only; the read is what fails.
    if (Status read = digest_fd(fd.get(), digest, 65536); !read.ok())
        return error("Failed to read file for checksum " + path.filename().string() + ": " + read.error());
    return digest.finish_hex();
}

void cleanup_old_download_dirs(const fs::path& root, std::string_view version) {
    std::error_code ec;
    if (!fs::is_directory(root, ec))
        return;
    fs::directory_iterator it(root, ec);
    if (ec) {
        log::warn("[updater] Failed to read downloads directory for cleanup: {}", ec.message());
        return;
    }
    std::string keep_prefix = std::string(version) + "-";
    // increment(ec) reports a read error through ec, where the ++ of a range loop would throw.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code entry_ec;
        // A link to a folder elsewhere is not ours to empty.
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec))
            continue;
        // A name that is not valid UTF-8 is treated as empty; that never matches the prefix, so
        // the folder is removed.
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name))
            name.clear();
        if (name.starts_with(keep_prefix))
            continue;
        fs::path path = it->path();
        std::error_code remove_ec;
        fs::remove_all(path, remove_ec);
        if (remove_ec)
            log::warn("[updater] Failed to remove old download directory {}: {}", path.string(), remove_ec.message());
        else
            log::info("[updater] Cleaned up old download directory: {}", path.string());
    }
}

std::string artifact_file_name(std::string_view name, uint64_t index) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            // Only a lead byte, 0xC0 or above, takes continuation bytes with it: C3 A9 becomes one
            // "_", while a stray A9 gets its own.
            out += '_';
            // One "_" per character: skip the continuation bytes of a
            // multi-byte UTF-8 sequence.
            while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80 && c >= 0xC0)
                ++i;
        }
    }
    if (out.empty())
        return "installer-" + std::to_string(index + 1) + ".bin";
    return out;
}

std::string installer_file_name_from_url(std::string_view url) {
    auto parsed = parse_web_url(url);
    // An address that ends in a slash has an empty last segment, and one like mailto: has no
    // segments to take.
    if (!parsed.ok() || parsed->opaque_path || parsed->path.empty() || parsed->path.back().empty())
        return "installer.bin";
    return parsed->path.back();
}

uint64_t now_unix_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count would turn into a huge number in the unsigned cast.
    if (since.count() < 0)
        return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace qv
