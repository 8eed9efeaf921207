/*
 * Opens, creates, lists, removes and copies below an open folder, working from descriptors and
 * single names so that a path is not looked up again from the root. Relative paths are first split
 * and checked by parts_of(); open_beneath() then tries openat2 and falls back to walk_beneath(),
 * with openat2_usable remembering the choice for the whole process. Removal is a recursion between
 * remove_below() and empty_dir(), one open folder per level. Descriptors passed in stay the
 * caller's; those returned are owned by their UniqueFd.
 */
#include "host/core/dir_handle.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace qv {

namespace fs = std::filesystem;

namespace {

// Deeper than any library tree; a hostile nest of folders ends here
// instead of at the descriptor limit.
constexpr int max_remove_depth = 128;

// Shared by all threads, hence atomic. It is cleared by the first ENOSYS or by
// set_openat2_enabled().
std::atomic<bool> openat2_usable{true};

Error system_error(int err) { return Error{std::strerror(err)}; }

// Splits a path into plain names: "a/./b/" gives "a" and "b", as the trailing slash yields an
// empty part. Any ".." is refused, even in "a/../a", which would end up inside. A NUL is refused
// because c_str() would cut the name there and another entry would be opened.
Result<std::vector<std::string>> parts_of(const fs::path& relative) {
    if (relative.is_absolute())
        return Error{"path leaves its folder"};
    std::vector<std::string> parts;
    for (const auto& part : relative) {
        const auto& text = part.native();
        if (text.empty() || text == ".")
            continue;
        if (text == ".." || text.find('\0') != std::string::npos)
            return Error{"path leaves its folder"};
        parts.push_back(text);
    }
    return parts;
}

int openat2_beneath(int dir, const std::string& relative, int flags, unsigned mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    // openat2 rejects a mode when nothing is to be created, where openat ignores it, so a plain
    // read passes 0.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
}

// Opens each part from the handle of the one before, the last with the caller's flags. parts must
// not be empty, since back() is taken; open_beneath() puts in "." for that case.
Result<UniqueFd> walk_beneath(int dir, const std::vector<std::string>& parts, int flags, unsigned mode) {
    UniqueFd step;
    int current = dir;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_PATH is enough to step through a folder and does not need read permission on it.
        int next = ::openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Named as openat2 names it: a link on the way.
            int err = errno == ENOTDIR && entry_type_at(current, parts[i]) == EntryType::Link ? ELOOP : errno;
            return system_error(err);
        }
        // Closes the previous step, which is no longer needed once next is open. The caller's dir
        // is never held in step, so it stays open.
        step.reset(next);
        current = next;
    }
    int fd = ::openat(current, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return system_error(errno);
    return UniqueFd(fd);
}

Status remove_below(int dir, std::string_view name, int depth);

// Empties the folder open as fd.
Status empty_dir(int fd, int depth) {
    // The whole listing is taken before anything is removed, so the removals cannot disturb it.
    auto entries = list_dir(fd);
    if (!entries.ok())
        return std::move(entries).take_error();
    Status first;
    for (const auto& entry : *entries) {
        auto removed = remove_below(fd, entry.name, depth);
        // Only the first failure is kept; the loop still tries the remaining entries.
        if (!removed.ok() && first.ok())
            first = std::move(removed);
    }
    return first;
}

Status remove_below(int dir, std::string_view name_view, int depth) {
    std::string name(name_view);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return Error{"path leaves its folder"};
    // Unlinking comes first, without asking for the type: files and links go as themselves, and
    // there is no gap between a check and the removal.
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT)
        return {};
    // Linux answers EISDIR for a folder, other systems EPERM.
    int unlink_error = errno;
    if (unlink_error != EISDIR && unlink_error != EPERM)
        return system_error(unlink_error);
    // The top entry has depth 0, so folders at depths 0 to 127 are entered and one at 128 is
    // refused. Each level keeps a descriptor open.
    if (depth >= max_remove_depth)
        return system_error(ELOOP);
    // Opened without following: a link swapped in since is removed as a
    // link on the retry below, never walked into.
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT)
            return {};
        bool not_a_folder = err == ELOOP || err == ENOTDIR;
        // It was a folder when unlinked but is none now, so the removal starts again. Counting a
        // level up bounds the retries if the entry keeps changing.
        if (not_a_folder && unlink_error == EISDIR)
            return remove_below(dir, name, depth + 1);
        // EPERM from unlinkat on something that is no folder was a real refusal, so that error is
        // reported and not the ENOTDIR of the open.
        return system_error(not_a_folder ? unlink_error : err);
    }
    UniqueFd folder(fd);
    Status emptied = empty_dir(folder.get(), depth + 1);
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return emptied;
    int err = errno;
    // If an entry inside could not be removed, its error says more than the "not empty" that
    // follows from it here.
    return emptied.ok() ? system_error(err) : emptied;
}

}  // namespace

void set_openat2_enabled(bool enabled) { openat2_usable = enabled; }

Result<UniqueFd> open_dir(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return system_error(errno);
    return UniqueFd(fd);
}

Result<UniqueFd> open_beneath(int dir, const fs::path& relative, int flags, unsigned mode) {
    auto parts = TRY(parts_of(relative));
    if (parts.empty())
        parts.push_back(".");
    if (openat2_usable) {
        std::string joined;
        for (const auto& part : parts)
            joined += (joined.empty() ? "" : "/") + part;
        // An escape is reported by the kernel as EXDEV; it is turned into ELOOP below, so callers
        // see the text used for links.
        int fd = openat2_beneath(dir, joined, flags, mode);
        if (fd >= 0)
            return UniqueFd(fd);
        // Kernels before 5.6, and sandboxes that filter the call, take the
        // walk below instead.
        if (errno != ENOSYS && errno != EPERM && errno != E2BIG)
            return system_error(errno == EXDEV ? ELOOP : errno);
        // Only ENOSYS switches openat2 off for good. The other two errors send just this call to
        // the walk.
        if (errno == ENOSYS)
            openat2_usable = false;
    }
    return walk_beneath(dir, parts, flags, mode);
}

Result<UniqueFd> make_dirs_beneath(int dir, const fs::path& relative, unsigned mode) {
    auto parts = TRY(parts_of(relative));
    UniqueFd current;
    int at = dir;
    for (const auto& part : parts) {
        // An existing name is accepted here whatever it is; the open below then fails if it is a
        // link or a file. The process umask can take bits away from mode.
        if (::mkdirat(at, part.c_str(), mode) != 0 && errno != EEXIST)
            return system_error(errno);
        int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return system_error(errno);
        // The parent's handle is closed only now, after the child was opened through it.
        current.reset(fd);
        at = fd;
    }
    // No parts were given, so dir itself is opened anew and the caller gets a handle of its own.
    if (!current.valid())
        return open_beneath(dir, ".");
    return current;
}

EntryType entry_type_at(int dir, std::string_view name) {
    struct stat info {};
    if (::fstatat(dir, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::Missing;
    if (S_ISDIR(info.st_mode))
        return EntryType::Directory;
    if (S_ISREG(info.st_mode))
        return EntryType::Regular;
    if (S_ISLNK(info.st_mode))
        return EntryType::Link;
    return EntryType::Other;
}

Result<std::vector<DirEntry>> list_dir(int dir) {
    // The listing needs a handle of its own: closedir closes it.
    int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return system_error(errno);
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        // Saved before close() can change it. A failed fdopendir has not taken over fd, so it is
        // closed by hand.
        int err = errno;
        ::close(fd);
        return system_error(err);
    }
    std::vector<DirEntry> out;
    errno = 0;
    while (dirent* entry = ::readdir(stream)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        EntryType type = EntryType::Other;
        switch (entry->d_type) {
        case DT_DIR:
            type = EntryType::Directory;
            break;
        case DT_REG:
            type = EntryType::Regular;
            break;
        case DT_LNK:
            type = EntryType::Link;
            break;
        case DT_UNKNOWN:
            // Some file systems leave the type out of the listing, so it is looked up for this
            // entry.
            type = entry_type_at(fd, name);
            break;
        default:
            break;
        }
        // The name is copied because readdir may reuse its entry on the next call.
        out.push_back(DirEntry{std::string(name), type});
    }
    ::closedir(stream);
    return out;
}

Status remove_tree_at(int dir, std::string_view name) { return remove_below(dir, name, 0); }

Status copy_fd_contents(int from, int to) {
    bool ranged = true;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n;
        if (ranged) {
            // With null offsets both files' own positions are used and moved on. If a later call
            // has to switch to read and write, the copy goes on from where it stopped.
            n = ::copy_file_range(from, nullptr, to, nullptr, size_t{1} << 30, 0);
            // Older kernels and some file systems copy only by hand.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                ranged = false;
                continue;
            }
        } else {
            n = ::read(from, buffer, sizeof buffer);
            // write may take less than asked: with 65536 bytes read and 40000 written, the next
            // round writes the other 25536. An interrupted write adds nothing and is tried again.
            for (ssize_t done = 0; n > 0 && done < n;) {
                ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
                if (written < 0 && errno != EINTR)
                    return system_error(errno);
                done += written > 0 ? written : 0;
            }
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return system_error(errno);
        }
        if (n == 0)
            return {};
    }
}

}  // namespace qv
