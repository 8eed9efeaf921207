/*
 * Turns user and workspace ids into places in the library on disk, in two forms. The path
 * functions join a checked id to the storage folder, and for workspace and kind folders also make
 * sure the result resolves inside the user folder; the handle functions walk from an open parent,
 * so a folder swapped for a link later cannot redirect them. Both forms start from
 * resolve_storage_base, which may answer differently once the setting changes. Work in several
 * steps should therefore open the user folder once and pass that StorageDir on, as
 * ensure_workspace_dirs does.
 */
#include "host/storage/storage_paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/core/atomic_file.h"
#include "host/core/dir_handle.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/app_paths.h"
#include "host/shell/settings.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself, so a dangling link counts as existing. A lookup that fails, for
// instance for lack of permission, answers false instead of throwing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

Result<fs::path> contained(const fs::path& user_dir, fs::path path) {
    // The refusal is worded relative to the parent of user_dir: for /lib/u1/w it names u1/w, which
    // leaves out where the library lies.
    if (!resolves_under(user_dir, path))
        return path_not_allowed(path.lexically_relative(user_dir.parent_path()));
    return path;
}

}  // namespace

fs::path default_storage_dir() { return app_data_dir() / "transcripts"; }

fs::path resolve_storage_base() {
    auto settings = load_app_settings();
    if (!settings.base_storage_path)
        return default_storage_dir();
    const std::string& text = *settings.base_storage_path;
    // The system would read the path only up to a NUL: some other folder.
    if (text.find('\0') == std::string::npos) {
        // An empty text fails both tests below, as it has no parent path either. A bare name such
        // as "library" has none too, so it counts only when it already exists.
        fs::path chosen = text;
        if (!chosen.empty() && entry_exists(chosen))
            return chosen;
        // A missing folder whose parent exists is created on first use.
        if (chosen.has_parent_path() && entry_exists(chosen.parent_path()))
            return chosen;
    }
    log::warn("Custom storage path {} not accessible, using default", quoted_path(fs::path(text)));
    return default_storage_dir();
}

Result<StorageDir> open_user_dir(std::string_view user_id, bool create) {
    TRY(check_component(user_id, "user id"));
    fs::path base = resolve_storage_base();
    fs::path path = base / fs::path(std::string(user_id));
    // Links are followed while making the storage folder, but the user folder is made and opened
    // relative to its handle, where a link is refused.
    if (create)
        TRY(create_dirs(base));
    auto base_fd = TRY(open_dir(base));
    std::string name(user_id);
    // EEXIST says only that the name is taken, perhaps by a file or a link; the openat below
    // decides whether it is a real folder.
    if (create && ::mkdirat(base_fd.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{std::strerror(errno)};
    int fd = ::openat(base_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Which error a link gives under O_DIRECTORY with O_NOFOLLOW depends on the system.
        // ENOTDIR also stands for a plain file, so the entry type tells the two apart.
        if (errno == ELOOP || (errno == ENOTDIR && entry_type_at(base_fd.get(), name) == EntryType::Link))
            return path_not_allowed(name);
        return Error{std::strerror(errno)};
    }
    UniqueFd user(fd);
    // Transcripts of private meetings: the whole library is the user's alone.
    struct stat info {};
    // Only the owner may change the mode, hence the uid test. Mode 0755 has 055 in common with
    // 077, so it becomes 0700. Going through the handle changes the very folder that was opened.
    if (::fstat(user.get(), &info) == 0 && (info.st_mode & 077) != 0 && info.st_uid == ::geteuid())
        ::fchmod(user.get(), info.st_mode & 0700);
    return StorageDir{std::move(path), std::move(user)};
}

Result<StorageDir> open_storage_dir(const fs::path& folder) {
    // Both sides are normalized before comparing, so /lib/u/../../etc is judged as /etc and not as
    // something inside /lib.
    fs::path base = resolve_storage_base().lexically_normal();
    fs::path wanted = folder.lexically_normal();
    fs::path relative = wanted.lexically_relative(base);
    // With base /lib, the folder /lib/u/w gives u/w and is walked from the handle. /other gives
    // ../other, and the storage folder itself gives "."; both take the plain open below.
    if (!relative.empty() && *relative.begin() != ".." && relative != ".") {
        auto base_fd = TRY(open_dir(base));
        return StorageDir{folder, TRY(open_beneath(base_fd.get(), relative))};
    }
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Error{std::strerror(errno)};
    return StorageDir{folder, UniqueFd(fd)};
}

Status remove_storage_dir(const fs::path& folder) {
    // The folder must end in a name: after a trailing slash filename() is empty and parent_path()
    // is the folder itself.
    auto parent = TRY(open_storage_dir(folder.parent_path()));
    return remove_tree_at(parent.fd.get(), folder.filename().string());
}

Result<StorageDir> open_kind_dir(const StorageDir& user_dir, std::string_view workspace_id,
                                 std::string_view kind_folder, bool create) {
    TRY(check_component(workspace_id, "workspace id"));
    // Unlike the id, kind_folder is joined unchecked, so callers must pass a plain name such as
    // the header's constants; an absolute one would replace the workspace part.
    fs::path relative = fs::path(std::string(workspace_id)) / kind_folder;
    auto fd = create ? make_dirs_beneath(user_dir.fd.get(), relative) : open_beneath(user_dir.fd.get(), relative);
    if (!fd.ok())
        return std::move(fd).take_error();
    return StorageDir{user_dir.path / relative, std::move(fd).value()};
}

Result<fs::path> user_storage_dir(std::string_view user_id) {
    TRY(check_component(user_id, "user id"));
    return resolve_storage_base() / fs::path(std::string(user_id));
}

Result<fs::path> workspaces_config_path(std::string_view user_id) {
    return TRY(user_storage_dir(user_id)) / workspaces_file;
}

Result<fs::path> workspace_dir_in(const fs::path& user_dir, std::string_view workspace_id) {
    TRY(check_component(workspace_id, "workspace id"));
    return contained(user_dir, user_dir / fs::path(std::string(workspace_id)));
}

Result<fs::path> kind_dir_in(const fs::path& user_dir, std::string_view workspace_id, std::string_view kind_folder) {
    // The check runs twice, in workspace_dir_in and again here, because the kind folder can itself
    // be a link that leads out.
    return contained(user_dir, TRY(workspace_dir_in(user_dir, workspace_id)) / kind_folder);
}

Result<fs::path> workspace_dir(std::string_view user_id, std::string_view workspace_id) {
    return workspace_dir_in(TRY(user_storage_dir(user_id)), workspace_id);
}

Result<fs::path> transcriptions_dir(std::string_view user_id, std::string_view workspace_id) {
    return kind_dir_in(TRY(user_storage_dir(user_id)), workspace_id, transcriptions_folder);
}

Result<fs::path> voice_notes_dir(std::string_view user_id, std::string_view workspace_id) {
    return kind_dir_in(TRY(user_storage_dir(user_id)), workspace_id, voice_notes_folder);
}

Result<fs::path> workspace_subtitles_dir(std::string_view user_id, std::string_view workspace_id) {
    return kind_dir_in(TRY(user_storage_dir(user_id)), workspace_id, subtitles_folder);
}

Status create_dirs(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return {};
    fs::path made;
    // Builds /a/b as /, /a, /a/b and makes each level in turn. Levels already there answer EEXIST
    // and are passed over.
    for (const auto& part : folder.lexically_normal()) {
        made /= part;
        if (part.empty() || part == "." || part == ".." || made == made.root_path())
            continue;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return Error{std::strerror(errno)};
    }
    // A file at the last level also gave EEXIST above, so only this check turns it into an error.
    if (!fs::is_directory(folder, ec))
        return Error{std::make_error_code(std::errc::not_a_directory).message()};
    return {};
}

Status ensure_kind_dirs(const StorageDir& user_dir, std::string_view workspace_id) {
    // open_kind_dir checks the id as well, but its error would come out behind a "Failed to
    // create" prefix.
    TRY(check_component(workspace_id, "workspace id"));
    auto make = [&](std::string_view kind) -> Status {
        // The handle is closed at once; only the folder's existence is wanted.
        TRY(open_kind_dir(user_dir, workspace_id, kind, true));
        return {};
    };
    TRY_PREFIX("Failed to create Transcriptions directory: ", make(transcriptions_folder));
    TRY_PREFIX("Failed to create Voice Notes directory: ", make(voice_notes_folder));
    TRY_PREFIX("Failed to create Subtitles directory: ", make(subtitles_folder));
    return {};
}

Status ensure_workspace_dirs(std::string_view user_id, std::string_view workspace_id) {
    return ensure_kind_dirs(TRY(open_user_dir(user_id, true)), workspace_id);
}

bool dir_has_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        log::warn("Failed to read directory {}: {}", quoted_path(folder), ec.message());
        return true;
    }
    // The iterator skips "." and "..", so for an empty folder it equals the end from the start.
    return it != fs::directory_iterator();
}

size_t remove_interrupted_saves_in(const fs::path& folder, int depth) {
    auto dir = open_dir(folder);
    return dir.ok() ? remove_interrupted_saves(dir->get(), depth) : 0;
}

size_t remove_interrupted_library_saves() {
    // Storage folder / user / workspace / kind / item: the item's files are
    // the deepest our saves go (the older layouts lie shallower).
    constexpr int tree_depth = 4;
    size_t removed = remove_interrupted_saves_in(app_data_dir(), 0);
    fs::path base = resolve_storage_base();
    removed += remove_interrupted_saves_in(base, tree_depth);
    // The default folder can still hold leftovers from before another one was chosen. When both
    // are the same, a second walk would find nothing new.
    if (base != default_storage_dir())
        removed += remove_interrupted_saves_in(default_storage_dir(), tree_depth);
    if (removed > 0)
        log::info("Removed {} temporary files of interrupted saves", removed);
    return removed;
}

Error path_not_allowed(const fs::path& below_storage) { return Error{"Path not allowed: " + path_text(below_storage)}; }

// For showing only: once bytes are replaced, the text may no longer name the same file.
std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (char c : path_text(path)) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace qv
