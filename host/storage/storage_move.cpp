/*
 * Moves the library's storage folder to another place, carries data of an older layout into a
 * user's folder or an archive, and wipes a workspace. A change of location goes through MoveRun,
 * which records each moved entry so that a failed move or settings save can be undone. Data
 * folders move by a rename that does not replace a taken name; some paths then fall back to a copy
 * made level by level through folder handles, and remove the source afterwards. A wipe shares one
 * Wipe record, which gathers the names that stayed. Migration copies the old workspaces file
 * before it archives the original.
 */
#include "host/storage/storage_move.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/dir_handle.h"
#include "host/core/file_lock.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/shell/settings.h"
#include "host/storage/item_store.h"
#include "host/storage/library.h"
#include "host/storage/storage_paths.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view write_test_file = ".brevin_write_test";
constexpr std::string_view legacy_archive = "_legacy";

// Looks at the entry itself, not at what a link leads to, and reports trouble through the status
// instead of an exception.
fs::file_status status_of(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec);
}

// A dangling link counts as there, so a name held by one is treated as taken.
bool exists_nofollow(const fs::path& path) { return fs::exists(status_of(path)); }
// A folder itself, not a link to one.
bool is_real_dir(const fs::path& path) { return fs::is_directory(status_of(path)); }

// The names in a folder, listed before anything in it changes; unreadable
// entries are passed over. Empty when the folder cannot be listed.
std::optional<std::vector<fs::path>> list_names(const fs::path& folder) {
    // nullopt is kept for a folder that could not be opened, while an empty folder answers an
    // empty vector; check_legacy_data relies on the difference.
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return std::nullopt;
    std::vector<fs::path> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        auto name = it->path().filename();
        // A listing gives single components; anything else is not trusted.
        const auto& text = name.native();
        if (!text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos)
            names.push_back(name);
    }
    return names;
}

// "a, b, c and 4 more" for the error text.
std::string some_names(const std::vector<std::string>& names) {
    // With seven names a to g the text is "a, b, c, d, e and 2 more"; with five or fewer there is
    // no tail.
    constexpr size_t shown = 5;
    std::string out;
    for (size_t i = 0; i < names.size() && i < shown; ++i)
        out += (i ? ", " : "") + names[i];
    if (names.size() > shown)
        out += fmt::format(" and {} more", names.size() - shown);
    return out;
}

// Counts whatever lies directly in the folder, files and links included, so the number can be
// higher than the number of items the library lists. A missing folder or a link to one counts 0.
uint64_t entry_count(const fs::path& folder) {
    if (!is_real_dir(folder))
        return 0;
    std::error_code ec;
    uint64_t count = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

// Removes name from the folder parent (a trusted folder: the storage
// folder, the back-end root), links as links; below it nothing is reached
// through a link. True when gone.
bool remove_below(const fs::path& parent, const fs::path& path) {
    // Only the last component is handed to remove_tree_at, so path must be a direct child of
    // parent. For a deeper path that component would name a different entry of parent.
    if (!is_strictly_under(parent, path) || path.parent_path().lexically_normal() != parent.lexically_normal())
        return false;
    auto dir = open_dir(parent);
    return dir.ok() && remove_tree_at(dir->get(), path.filename().string()).ok();
}

// Reads errno at the moment of the call, so it must come right after the failed system call,
// before anything else can overwrite the value.
Error errno_error() { return Error{std::strerror(errno)}; }

// Copies one entry of from into to under the same name, never replacing
// what is there: a folder with all it holds, a regular file, a link as a
// link. Each level is opened without following links; copies are private.
Status copy_entry_at(int from, const fs::path& from_path, int to, const fs::path& to_path, const std::string& name);

// Calls copy_entry_at for each entry, which calls back here for folders; hence the declaration
// above. The first entry that fails ends the copy, and what was copied up to then stays for the
// caller to deal with.
Status copy_children_at(int from, const fs::path& from_path, int to, const fs::path& to_path) {
    auto entries = list_dir(from);
    if (!entries.ok())
        return Error{"Failed to read directory " + quoted_path(from_path) + ": " + entries.error()};
    for (const auto& entry : *entries)
        TRY(copy_entry_at(from, from_path, to, to_path, entry.name));
    return {};
}

Status copy_file_at(int from, const std::string& name, int to) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name turns out to be a FIFO,
    // and O_NOFOLLOW makes it fail on a link. The type is then checked on the open file, so the
    // file checked is the one that is read.
    UniqueFd source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!source.valid() || ::fstat(source.get(), &info) != 0)
        return errno_error();
    // FIFOs and devices end here: they have no fixed contents to copy, so they make the copy fail
    // instead of being left out unnoticed.
    if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode))
        return Error{std::make_error_code(std::errc::not_supported).message()};
    // O_EXCL makes a taken name an error instead of overwriting it. The mask keeps only the
    // owner's bits: 0644 becomes 0600 and 0755 becomes 0700. A read-only source (0444, so 0400)
    // still copies, because the mode does not limit the descriptor that creates the file.
    UniqueFd target(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             info.st_mode & 0700));
    if (!target.valid())
        return errno_error();
    return copy_fd_contents(source.get(), target.get());
}

Status copy_entry_at(int from, const fs::path& from_path, int to, const fs::path& to_path, const std::string& name) {
    auto source = from_path / name;
    auto destination = to_path / name;
    switch (entry_type_at(from, name)) {
    case EntryType::Directory: {
        // Both folders are opened in one lambda so that either failure ends in the same error
        // text. The source comes first: nothing is made in the target for a folder that cannot be
        // opened.
        auto made = [&]() -> Result<std::pair<UniqueFd, UniqueFd>> {
            auto inner = TRY(open_beneath(from, name));
            return std::pair{std::move(inner), TRY(make_dirs_beneath(to, name))};
        }();
        if (!made.ok())
            return Error{"Failed to create directory " + quoted_path(destination) + ": " + made.error()};
        // The two handles stay open until all children are copied, so each level of nesting holds
        // two descriptors.
        return copy_children_at(made->first.get(), source, made->second.get(), destination);
    }
    case EntryType::Link: {
        // readlinkat adds no terminator and cuts a long target without an error. A result that
        // fills the buffer (4096 bytes) is therefore refused as possibly cut, while 4095 bytes
        // still pass.
        std::string target(4096, '\0');
        ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size() || ::symlinkat(target.substr(0, n).c_str(), to, name.c_str()) != 0)
            return Error{"Failed to copy " + quoted_path(source) + ": " + std::strerror(errno)};
        // The link's text is copied unchanged, so a relative link is read from its new place
        // afterwards.
        return {};
    }
    // Besides regular files this takes special files and names that have vanished since the
    // listing; copy_file_at turns those into errors.
    default:
        if (auto copied = copy_file_at(from, name, to); !copied.ok())
            return Error{"Failed to copy " + quoted_path(source) + ": " + copied.error()};
        return {};
    }
}

// The same for a top-level entry of a trusted folder (the storage folder)
// into another folder under the same name.
Status copy_entry(const fs::path& source, const fs::path& target_folder) {
    // Opens the two parent folders, then leaves the rest to copy_entry_at, which needs handles and
    // a bare name. The paths go along only for the error texts.
    auto from = open_dir(source.parent_path());
    auto to = open_dir(target_folder);
    if (!from.ok() || !to.ok())
        return Error{"Failed to copy " + quoted_path(source) + ": " + (from.ok() ? to.error() : from.error())};
    return copy_entry_at(from->get(), source.parent_path(), to->get(), target_folder, source.filename().string());
}

// The entries of one storage move: each renamed into the new folder, else
// (across file systems) copied, its source removed only once the new folder
// is recorded, so a failure on the way can put everything back.
struct MoveRun {
    // The old and the new storage folder. The entries are their direct children, which
    // remove_below requires.
    fs::path from, to;
    struct Moved {
        fs::path name;
        // True while the source still lies in the old folder: undo() then removes the copy, and
        // finish() removes the source.
        bool copied;
    };
    // In the order moved. finish() leaves the list as it is, because the caller takes the number
    // of moved entries from it afterwards.
    std::vector<Moved> done;
    std::vector<std::string> stranded;  // could not be put back

    // An entry is added to done only once it is completely in the new folder, so undo() never
    // meets a half-made one.
    Status move(const fs::path& name) {
        fs::path source = from / name, destination = to / name;
        auto rc = rename_no_replace(source, destination);
        if (!rc) {
            log::info("Moved {} to {}", quoted_path(source), quoted_path(destination));
            done.push_back({name, false});
            return {};
        }
        // The name was taken after the caller's own check. The entry there belongs to someone
        // else, so it is neither copied over nor removed.
        if (rc == std::errc::file_exists || rc == std::errc::directory_not_empty)
            return Error{"the chosen folder already holds " + path_text(name)};
        // Any other rename error leads to the copy, not only the one for crossing file systems.
        log::warn("Rename failed, trying copy: {}", rc.message());
        // A partial copy is not in done, so undo() would not find it; it has to be removed here.
        if (auto copied = copy_entry(source, to); !copied.ok()) {
            log::error("Failed to copy {}: {}", quoted_path(source), copied.error());
            (void)remove_below(to, destination);
            return Error{path_text(name) + " could not be copied"};
        }
        done.push_back({name, true});
        return {};
    }

    // Puts every moved entry back, newest first: renamed ones by renaming,
    // copied ones by removing the copy (the source is still in place).
    void undo() {
        // Renaming back does not replace either: if something has taken the old name meanwhile,
        // the entry stays in the new folder and its name goes into stranded.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            bool back = it->copied ? remove_below(to, to / it->name)
                                   : !rename_no_replace(to / it->name, from / it->name);
            if (!back)
                stranded.push_back(path_text(it->name));
        }
        // With the list empty, a second undo() does nothing.
        done.clear();
    }

    // The answer after undo(): nothing moved, and the settings unchanged.
    StorageChangeResult failed(std::string text) const {
        // Must come after undo(), which fills stranded; before it the text would claim that
        // everything went back.
        if (!stranded.empty())
            text += "; these stayed in the chosen folder: " + some_names(stranded);
        log::error("{}", text);
        // The count here is of the entries that stayed in the chosen folder: 0 when all went back,
        // 2 when two could not be returned.
        return {false, std::nullopt, static_cast<uint32_t>(stranded.size()), text};
    }

    // Once the new folder is in use: the sources of the copies go.
    void finish() {
        // A source that cannot be removed only gives a warning. Its copy is already in use, so the
        // change of location still counts as done.
        for (const auto& entry : done)
            if (entry.copied && !remove_below(from, from / entry.name))
                log::warn("Failed to remove source after copy: {}", quoted_path(from / entry.name));
    }
};

// For refusals before anything has moved: the count stays empty here, whereas MoveRun::failed
// gives a number.
StorageChangeResult change_failed(std::string error) { return {false, std::nullopt, std::nullopt, std::move(error)}; }

// Writes and removes the probe file; links are never written through.
Status probe_writable(const fs::path& folder) {
    fs::path probe = folder / write_test_file;
    // Without O_EXCL, a probe file left by an interrupted run is reused instead of making the
    // folder look unwritable.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error{std::generic_category().message(errno)};
    // Bytes are really written, because on a full disk creating the empty file can succeed while
    // the write fails.
    bool written = ::write(fd, "test", 4) == 4;
    // close and remove can change errno, so the write's error is kept before they run.
    int saved = errno;
    ::close(fd);
    std::error_code ec;
    fs::remove(probe, ec);
    if (!written)
        return Error{std::generic_category().message(saved)};
    return {};
}

// Resolves links in the part of the path that exists and keeps the rest as text, so it also works
// for a target folder that is yet to be made. On an error the path is only tidied as text.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

// Names of 36 bytes with four dashes are user folders.
bool looks_like_user_id(std::string_view name) {
    // For example "123e4567-e89b-12d3-a456-426614174000" passes. Neither the places of the dashes
    // nor the other characters are checked.
    return name.size() == 36 && std::count(name.begin(), name.end(), '-') == 4;
}

// One kind folder is enough, and it need not be a real folder: any entry of that name counts, even
// a link.
bool has_kind_folder(const fs::path& folder) {
    for (auto kind : {transcriptions_folder, voice_notes_folder, subtitles_folder})
        if (exists_nofollow(folder / kind))
            return true;
    return false;
}

// Folders directly in the base that look like workspaces of the older layout.
std::vector<fs::path> legacy_workspaces(const fs::path& base, bool for_move) {
    std::vector<fs::path> out;
    for (const auto& name : list_names(base).value_or(std::vector<fs::path>{})) {
        // The text serves only for the comparisons below. A name that is not UTF-8 gives an empty
        // text, matches none of them and stays a candidate; the path itself keeps its raw bytes.
        std::string text = is_valid_utf8(name.native()) ? name.native() : std::string();
        if (text.starts_with('.') || text == legacy_archive)
            continue;
        // When entries are to be moved, user folders are passed over even if they hold a kind
        // folder. Otherwise a user's whole folder could be moved into a user folder or the archive
        // as if it were a workspace.
        if (for_move && (text == offline_user_id || looks_like_user_id(text)))
            continue;
        fs::path folder = base / name;
        if (is_real_dir(folder) && has_kind_folder(folder))
            out.push_back(folder);
    }
    return out;
}

uint64_t legacy_workspace_count(const fs::path& file) {
    if (!fs::is_regular_file(status_of(file)))
        return 0;
    auto text = read_file(file);
    if (!text.ok())
        return 0;
    // Parses without exceptions: broken JSON gives a value that is not an object, so it counts 0
    // like a file without a "workspaces" array.
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("workspaces") || !parsed["workspaces"].is_array())
        return 0;
    return parsed["workspaces"].size();
}

// What a wipe could not remove, each by its name relative to the folder the
// wipe started from.
struct Wipe {
    std::vector<std::string> left;

    // Removes one entry of the folder open as dir; listed says whether the
    // library's lists show it (checked before it goes).
    bool remove(int dir, const std::string& name, const fs::path& shown_as, bool listed) {
        // False does not mean failure: an entry that went but was not listed also answers false.
        // Failures are told only by left.
        if (remove_tree_at(dir, name).ok())
            return listed;
        left.push_back(path_text(shown_as));
        return false;
    }
};

// Each list shows an item only when its folder holds its main file.
bool holds_file(int dir, const std::string& item, std::string_view file) {
    // Any type of entry under that name is enough, so unlike lists_note this also accepts a link.
    auto folder = open_beneath(dir, item);
    return folder.ok() && entry_type_at(folder->get(), file) != EntryType::Missing;
}

bool lists_transcription(int dir, const std::string& item) {
    auto folder = open_beneath(dir, item);
    return folder.ok() && holds_transcript(folder->get());
}

// As the notes list takes a note: its text as a file of its own, no link.
bool lists_note(int dir, const std::string& item) {
    auto folder = open_beneath(dir, item);
    return folder.ok() && entry_type_at(folder->get(), "note.txt") == EntryType::Regular;
}

// A project counts only when its metadata can be read, so a damaged one is still removed but not
// counted.
bool lists_subtitle_project(int dir, const std::string& item) {
    auto folder = open_beneath(dir, item);
    return folder.ok() && subtitle_project_metadata(folder->get()).has_value();
}

// Removes the real folders (and with files, the files and links) in the
// folder open as dir, counting those listed; folder names it in the
// diagnostics, shown_as in the names of what stayed.
uint64_t remove_children(Wipe& wipe, int dir, const fs::path& folder, const fs::path& shown_as, bool files,
                         bool (*listed)(int, const std::string&), std::string_view folder_line,
                         std::string_view file_line) {
    // Counts only entries that were listed and are gone. With listed null, as for the older
    // places, the answer is 0 however much was removed.
    uint64_t count = 0;
    for (const auto& entry : list_dir(dir).value_or(std::vector<DirEntry>{})) {
        bool is_folder = entry.type == EntryType::Directory;
        // A link to a folder is not a Directory entry, so it is handled like a file: left alone
        // unless files is set.
        if (!is_folder && !files)
            continue;
        log::info("{}{}", is_folder ? folder_line : file_line, quoted_path(folder / entry.name));
        // Has to be asked before the removal, since the check looks inside the folder.
        bool shown = is_folder && listed && listed(dir, entry.name);
        if (wipe.remove(dir, entry.name, shown_as / entry.name, shown))
            ++count;
    }
    return count;
}

}  // namespace

// AT_FDCWD makes relative paths start at the working directory; absolute paths ignore the handle.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    return rename_no_replace_at(AT_FDCWD, from, AT_FDCWD, to);
}

std::error_code rename_no_replace_at(int from_dir, const fs::path& from, int to_dir, const fs::path& to) {
    // With the flag, the kernel checks for a taken name and renames in one step.
    if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL comes from a file system without the flag, ENOSYS from a kernel without the call.
    // Other errors, such as a taken name or a different file system, go back as they are, and
    // callers compare them with std::errc values.
    int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return {err, std::generic_category()};
    // A file system without the flag: check, then rename.
    struct stat info {};
    // A plain rename would silently replace a file or an empty folder, so a taken name must be
    // found first. Links are not followed, so a dangling one counts as taken too.
    if (::fstatat(to_dir, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
        return std::make_error_code(std::errc::file_exists);
    if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0)
        return {};
    return {errno, std::generic_category()};
}

// Copies what is in source, not source itself, so the entries land directly in destination. An
// existing destination is accepted, but a file whose name is taken there ends the copy with an
// error.
Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    if (auto made = create_dirs(destination); !made.ok())
        return Error{"Failed to create directory " + quoted_path(destination) + ": " + made.error()};
    // O_NOFOLLOW refuses a source that is itself a link.
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid())
        return Error{"Failed to read directory " + quoted_path(source) + ": " + std::strerror(errno)};
    auto to = open_dir(destination);
    if (!to.ok())
        return Error{"Failed to create directory " + quoted_path(destination) + ": " + to.error()};
    return copy_children_at(from.get(), source, to->get(), destination);
}

// Checks first, then moves, then saves the setting, and only then removes the sources of copies.
// Up to the save each step can be undone, so the setting does not name a folder that holds only
// part of the library.
StorageChangeResult change_storage_location(std::string_view new_path) {
    fs::path target{std::string(new_path)};
    // A relative path would name a folder below wherever the host happens to
    // run, and the system would read a path with a NUL only up to it.
    if (!target.is_absolute() || new_path.find('\0') != std::string_view::npos)
        return change_failed("Selected path is not a valid absolute path");
    // Both paths are resolved for this comparison, so a target that leads into the current folder
    // through a link is found as well. It comes before the target is made, so a refusal leaves no
    // new folder behind.
    fs::path current = resolve_storage_base();
    // Moving an entry into a folder inside itself can never finish.
    if (is_strictly_under(resolved(current), resolved(target)))
        return change_failed("Selected path is inside the current storage folder");

    std::error_code ec;
    // A dangling link counts as existing, so no folder is made in its place; the next check then
    // refuses it.
    if (!exists_nofollow(target)) {
        fs::create_directories(target, ec);
        if (ec)
            return change_failed("Cannot create directory: " + ec.message());
    }
    // This check follows links, so a link to a folder may be chosen.
    if (!fs::is_directory(target, ec))
        return change_failed("Selected path is not a directory");
    if (auto probe = probe_writable(target); !probe.ok())
        return change_failed("Directory is not writable: " + probe.error());

    // Choosing the folder already in use succeeds with 0 moved and no settings write. Without this
    // return, every entry would find its own name taken below.
    if (current == target)
        return {true, std::string(new_path), 0, std::nullopt};

    std::vector<fs::path> names;
    // A storage folder that does not exist yet gives no names, and the change goes through with 0
    // moved. The second test also accepts a link to a folder.
    if (is_real_dir(current) || fs::is_directory(current, ec))
        names = list_names(current).value_or(std::vector<fs::path>{});
    // An entry left behind would vanish from the library once the new folder
    // is in use: a name taken in the new folder stops the move before
    // anything moves.
    std::vector<std::string> taken;
    for (const auto& name : names)
        if (exists_nofollow(target / name)) {
            log::warn("Skipping {} - already exists in destination", quoted_path(name));
            taken.push_back(path_text(name));
        }
    // Folders are listed in no fixed order; sorting keeps the error text the same from one try to
    // the next.
    std::sort(taken.begin(), taken.end());
    if (!taken.empty())
        return change_failed("Nothing was moved: the chosen folder already holds " + some_names(taken));

    MoveRun run{current, target, {}, {}};
    for (const auto& name : names) {
        // One entry that cannot be moved ends the whole change, and those moved before it go back.
        if (auto failed = run.move(name); !failed.ok()) {
            run.undo();
            return run.failed("The storage folder was not changed: " + failed.error());
        }
    }
    // Saved after the last entry has moved and before finish(), because undo() needs the sources
    // of the copies if the save fails.
    auto saved = update_app_settings([&](AppSettings& settings) { settings.base_storage_path = std::string(new_path); });
    if (!saved.ok()) {
        run.undo();
        return run.failed("Failed to save settings: " + saved.error());
    }
    run.finish();
    // Counts top-level entries, not files: a folder with 200 files inside adds 1.
    uint32_t moved = static_cast<uint32_t>(run.done.size());
    log::info("Storage location changed to: {}, moved {} items", new_path, moved);
    return {true, std::string(new_path), moved, std::nullopt};
}

void migrate_default_storage(const fs::path& backend_root) {
    // A saved base path means the place is already settled. A successful run saves one at the end,
    // so later calls return here.
    if (backend_root.empty() || load_app_settings().base_storage_path)
        return;
    fs::path legacy = backend_root / "transcripts";
    // A link is not followed: whatever it leads to is not ours to move.
    if (!is_real_dir(legacy) || !dir_has_entries(legacy))
        return;
    fs::path destination = default_storage_dir();
    if (destination == legacy)
        return;
    // The two folders are never merged: data on both sides leaves both as they are.
    if (exists_nofollow(destination) && dir_has_entries(destination)) {
        log::warn("Skipping legacy storage migration because destination already contains data: {}",
                  quoted_path(destination));
        return;
    }
    if (auto made = create_dirs(destination.parent_path()); !made.ok()) {
        log::warn("Failed to create destination parent for storage migration {}: {}",
                  quoted_path(destination.parent_path()), made.error());
        return;
    }
    std::error_code ec;
    // rename_no_replace refuses even an empty folder as its target, so that one has to go first.
    // fs::remove does not delete a folder with entries, so data that turns up after the check
    // above stops the migration instead of being lost.
    if (exists_nofollow(destination) && !fs::remove(destination, ec)) {
        log::warn("Failed to clear empty destination before storage migration {}: {}", quoted_path(destination),
                  ec.message());
        return;
    }
    // An error code that is set enters this branch; success goes straight on to the settings.
    if (auto rc = rename_no_replace(legacy, destination)) {
        log::warn("Storage migration rename failed ({}), attempting copy fallback", rc.message());
        auto fallback = [&]() -> Status {
            if (auto made = create_dirs(destination); !made.ok())
                return Error{"Failed to prepare destination " + quoted_path(destination) +
                             " for storage migration: " + made.error()};
            // TRY leaves the lambda when the copy fails, so the old folder is removed only after
            // everything in it was copied.
            TRY(copy_dir_recursive(legacy, destination));
            auto root = open_dir(backend_root);
            auto removed = root.ok() ? remove_tree_at(root->get(), "transcripts") : Status(std::move(root).take_error());
            if (!removed.ok())
                return Error{"Failed to remove legacy storage directory " + quoted_path(legacy) + ": " +
                             removed.error()};
            return {};
        }();
        if (!fallback.ok()) {
            log::warn("Default storage migration failed: {}", fallback.error());
            return;
        }
    }
    // A failed save is only logged; the moved files are not taken back.
    auto saved = update_app_settings([&](AppSettings& settings) { settings.base_storage_path = path_text(destination); });
    if (!saved.ok()) {
        log::warn("Storage migration succeeded but settings update failed: {}", saved.error());
        return;
    }
    log::info("Migrated default storage from {} to {}", quoted_path(legacy), quoted_path(destination));
}

// The returned Result is an error only when no folder can be worked out from the ids. Entries that
// could not be removed are told in result.error instead, beside the counts of what did go.
Result<WorkspaceDataDeleteResult> delete_all_workspace_data(std::string_view user_id, std::string_view workspace_id,
                                                            const fs::path& backend_root, bool older_layout) {
    fs::path user_path = TRY(user_storage_dir(user_id));
    fs::path folder = TRY(workspace_dir_in(user_path, workspace_id));
    log::info("Deleting all data from workspace: {}", workspace_id);
    WorkspaceDataDeleteResult result;
    Wipe wipe;
    // Everything is walked by handles from the user folder: a workspace or
    // kind folder that is (or becomes) a link is not followed, and what is
    // removed is what was listed.
    std::optional<UniqueFd> workspace;
    // If the user or workspace folder cannot be opened, workspace stays empty, the steps for it
    // are skipped and their counts keep their starting values. The opened handle stays valid after
    // user_dir is closed.
    if (auto user_dir = open_user_dir(user_id, false); user_dir.ok())
        if (auto opened = open_beneath(user_dir->fd.get(), std::string(workspace_id)); opened.ok())
            workspace = std::move(opened).value();
    // A kind folder that is missing or cannot be opened is passed over without an error.
    auto kind = [&](std::string_view name) -> std::optional<UniqueFd> {
        if (!workspace)
            return std::nullopt;
        auto opened = open_beneath(workspace->get(), name);
        if (!opened.ok())
            return std::nullopt;
        return std::move(opened).value();
    };
    // The older layout's notes and subtitle projects beside the back end
    // belong to no workspace: only a wipe of every workspace removes them.
    auto old_place = [&](std::string_view name) -> std::optional<UniqueFd> {
        if (!older_layout || backend_root.empty())
            return std::nullopt;
        auto root = open_dir(backend_root);
        if (!root.ok())
            return std::nullopt;
        auto opened = open_beneath(root->get(), name);
        if (!opened.ok())
            return std::nullopt;
        return std::move(opened).value();
    };

    if (auto dir = kind(transcriptions_folder)) {
        log::info("Found Transcriptions folder at {}", quoted_path(folder / transcriptions_folder));
        // Loose files and links directly in this folder stay, since files is false; so does
        // everything that is not a real folder.
        result.transcriptions_deleted +=
            remove_children(wipe, dir->get(), folder / transcriptions_folder, transcriptions_folder, false,
                            lists_transcription, "Deleting transcription: ", "");
    }
    if (workspace) {
        for (const auto& entry : list_dir(workspace->get()).value_or(std::vector<DirEntry>{})) {
            const auto& name = entry.name;
            // The kind folders have their own steps, with their own counts; here they would be
            // removed whole.
            if (name == transcriptions_folder || name == voice_notes_folder || name == subtitles_folder)
                continue;
            // Only folders with a metadata file are taken for items of the older place; anything
            // else in the workspace folder stays.
            if (entry.type != EntryType::Directory || !holds_file(workspace->get(), name, metadata_file))
                continue;
            // Items of the older place are never listed: removed, not counted.
            log::info("Deleting legacy transcription: {}", quoted_path(folder / name));
            // The answer is not needed because nothing is counted, but a failure is still recorded
            // in wipe.left.
            wipe.remove(workspace->get(), name, name, false);
        }
    }
    if (auto dir = kind(voice_notes_folder)) {
        log::info("Found Voice Notes folder at {}", quoted_path(folder / voice_notes_folder));
        // Here files is true: loose files and links go as well, but only folders with a note are
        // counted.
        result.voice_notes_deleted +=
            remove_children(wipe, dir->get(), folder / voice_notes_folder, voice_notes_folder, true, lists_note,
                            "Deleting voice note folder: ", "Deleting voice note file: ");
    }
    if (auto dir = old_place("notes")) {
        log::info("Found old notes folder at {}", quoted_path(backend_root / "notes"));
        // The returned count is dropped, as it is 0 without a listed check. What could not be
        // removed still reaches the final error through the shared wipe.
        remove_children(wipe, dir->get(), backend_root / "notes", "notes", true, nullptr,
                        "Deleting old voice note folder: ", "Deleting old voice note file: ");
    }
    if (auto dir = kind(subtitles_folder)) {
        log::info("Found Subtitles folder at {}", quoted_path(folder / subtitles_folder));
        result.subtitles_deleted += remove_children(wipe, dir->get(), folder / subtitles_folder, subtitles_folder,
                                                    false, lists_subtitle_project, "Deleting subtitle: ", "");
    }
    if (auto dir = old_place("subtitles")) {
        log::info("Found old subtitles folder at {}", quoted_path(backend_root / "subtitles"));
        remove_children(wipe, dir->get(), backend_root / "subtitles", "subtitles", false, nullptr,
                        "Deleting old subtitle: ", "");
    }
    log::info("Deletion complete: {} transcriptions, {} voice notes, {} subtitles", result.transcriptions_deleted,
              result.voice_notes_deleted, result.subtitles_deleted);
    // One error text covers all the steps above, because a failed removal does not stop the ones
    // after it.
    if (!wipe.left.empty()) {
        log::warn("Could not delete: {}", some_names(wipe.left));
        result.error = "Some items could not be deleted: " + some_names(wipe.left);
    }
    return result;
}

// The counts add up over all places: two old workspaces with 3 and 4 voice notes and 5 entries in
// the loose notes folder give 12. The workspaces file alone fills its own count but does not set
// has_legacy_data.
LegacyDataStatus check_legacy_data(const fs::path& backend_root) {
    LegacyDataStatus status;
    if (!backend_root.empty())
        status.legacy_workspace_count = legacy_workspace_count(backend_root / workspaces_file);
    // With false, folders that look like a user's are included here, although a migration would
    // not move them.
    for (const auto& folder : legacy_workspaces(resolve_storage_base(), false)) {
        status.has_legacy_data = true;
        status.legacy_transcription_count += entry_count(folder / transcriptions_folder);
        status.legacy_voice_notes_count += entry_count(folder / voice_notes_folder);
        status.legacy_subtitles_count += entry_count(folder / subtitles_folder);
    }
    if (!backend_root.empty()) {
        // A folder that can be listed sets the flag even when it is empty.
        if (is_real_dir(backend_root / "notes") && list_names(backend_root / "notes")) {
            status.has_legacy_data = true;
            status.legacy_voice_notes_count += entry_count(backend_root / "notes");
        }
        if (is_real_dir(backend_root / "subtitles") && list_names(backend_root / "subtitles")) {
            status.has_legacy_data = true;
            status.legacy_subtitles_count += entry_count(backend_root / "subtitles");
        }
    }
    log::info("Legacy data check: {}", legacy_data_status_json(status).dump());
    return status;
}

// Entries that cannot be moved are logged and skipped, so one bad entry does not hold up the rest;
// they do not set the result's error. Names already taken in the user's folder stay untouched at
// both ends, so a repeated run does not replace anything there.
Result<MigrationResult> migrate_legacy_data(std::string_view user_id, const fs::path& backend_root) {
    fs::path user_path = TRY(user_storage_dir(user_id));
    MigrationResult result;
    log::info("Starting migration for user: {}", user_id);
    auto user = open_user_dir(user_id, true);
    if (!user.ok())
        return MigrationResult{false, 0, 0, 0, 0, "Failed to create user directory: " + user.error()};
    int user_fd = user->fd.get();
    fs::path base = resolve_storage_base();
    auto base_fd = open_dir(base);
    fs::path old_workspaces = backend_root.empty() ? fs::path() : backend_root / workspaces_file;

    if (!old_workspaces.empty() && fs::is_regular_file(status_of(old_workspaces))) {
        // Taken before the check, so that the check for a missing file and the write belong
        // together for others who use the same lock.
        auto lock = FileLock::acquire(user_fd, workspaces_file);
        if (entry_type_at(user_fd, workspaces_file) == EntryType::Missing) {
            auto copied = [&]() -> Status {
                // Copied, not moved: the original is put into the archive at the end of the
                // migration.
                auto text = TRY(read_data_file(old_workspaces, record_file_limit));
                return write_file_atomic_at(user_fd, workspaces_file, text, 0600);
            }();
            if (copied.ok())
                log::info("Copied workspaces.json to user folder");
            else
                log::warn("Failed to copy workspaces.json: {}", copied.error());
        }
    }

    for (const auto& folder : base_fd.ok() ? legacy_workspaces(base, true) : std::vector<fs::path>{}) {
        auto name = folder.filename();
        if (entry_type_at(user_fd, name.native()) != EntryType::Missing) {
            log::warn("Workspace {} already exists in user folder, skipping", path_text(name));
            continue;
        }
        bool via_copy = false;
        if (auto rc = rename_no_replace_at(base_fd->get(), name, user_fd, name)) {
            // The name was taken between the check above and the rename; copying would mix two
            // workspaces, so it is skipped as well.
            if (rc == std::errc::file_exists || rc == std::errc::directory_not_empty) {
                log::warn("Workspace {} already exists in user folder, skipping", path_text(name));
                continue;
            }
            log::warn("Rename failed, trying copy: {}", rc.message());
            if (auto copied = copy_entry_at(base_fd->get(), base, user_fd, user_path, name); !copied.ok()) {
                log::error("Failed to copy workspace {}: {}", path_text(name), copied.error());
                continue;
            }
            // The copy is complete at this point, so a source that stays gives only a warning and
            // the workspace counts as migrated.
            if (!remove_tree_at(base_fd->get(), name.native()).ok())
                log::warn("Failed to remove source after copy: {}", quoted_path(folder));
            via_copy = true;
        }
        fs::path target = user_path / name;
        // Counted in the new place after the move, so only workspaces that arrived add to the
        // totals.
        ++result.workspaces_migrated;
        result.transcriptions_migrated += entry_count(target / transcriptions_folder);
        result.voice_notes_migrated += entry_count(target / voice_notes_folder);
        result.subtitles_migrated += entry_count(target / subtitles_folder);
        log::info("Migrated workspace {} to user folder{}", path_text(name), via_copy ? " (via copy)" : "");
    }

    // Loose notes and subtitle projects of the older layout go to "personal".
    auto root_fd = backend_root.empty() ? Result<UniqueFd>(Error{""}) : open_dir(backend_root);
    // Moves the entries of one loose folder by renaming only: there is no copy here, so an entry
    // that cannot be renamed stays where it is, with a warning.
    auto move_loose = [&](std::string_view folder_name, std::string_view kind, bool files, uint64_t& counter,
                          std::string_view folder_error, std::string_view file_error) {
        // An empty back-end root was turned into a failed Result above, so it ends here like one
        // that cannot be opened.
        if (!root_fd.ok())
            return;
        auto source = open_beneath(root_fd->get(), folder_name);
        if (!source.ok())
            return;
        auto target = open_kind_dir(*user, default_workspace_id, kind, true);
        if (!target.ok())
            return;
        for (const auto& entry : list_dir(source->get()).value_or(std::vector<DirEntry>{})) {
            bool is_folder = entry.type == EntryType::Directory;
            // Links and special files are passed over in either case; regular files move only when
            // files is set.
            if (!is_folder && !(files && entry.type == EntryType::Regular))
                continue;
            if (entry_type_at(target->fd.get(), entry.name) != EntryType::Missing)
                continue;
            if (auto rc = rename_no_replace_at(source->get(), entry.name, target->fd.get(), entry.name)) {
                log::warn("{}{}: {}", is_folder ? folder_error : file_error, path_text(entry.name), rc.message());
                continue;
            }
            ++counter;
        }
        // The old folder goes only when nothing is left in it. AT_REMOVEDIR also refuses a folder
        // that has gained an entry since the listing.
        if (auto left = list_dir(source->get()); left.ok() && left->empty())
            ::unlinkat(root_fd->get(), std::string(folder_name).c_str(), AT_REMOVEDIR);
    };
    // The counter already holds the notes that came with the workspaces; loose ones are added on
    // top.
    move_loose("notes", voice_notes_folder, true, result.voice_notes_migrated, "Failed to migrate note ",
               "Failed to migrate note file ");
    // The file text can stay empty, because with files false no plain file gets as far as the
    // warning.
    move_loose("subtitles", subtitles_folder, false, result.subtitles_migrated, "Failed to migrate subtitle ", "");

    // Has to come after the copy into the user's folder, which reads the file from this place.
    if (!old_workspaces.empty() && exists_nofollow(old_workspaces) && base_fd.ok() && root_fd.ok()) {
        (void)make_dirs_beneath(base_fd->get(), legacy_archive);
        auto archive = open_beneath(base_fd->get(), legacy_archive);
        // When the archive cannot be opened, a made-up error code takes the same path to the
        // warning. An earlier "workspaces.json.bak" is not replaced; the file then stays where it
        // is.
        std::error_code rc = archive.ok() ? rename_no_replace_at(root_fd->get(), workspaces_file, archive->get(),
                                                                 "workspaces.json.bak")
                                          : std::make_error_code(std::errc::not_a_directory);
        if (rc)
            log::warn("Failed to move old workspaces.json to _legacy: {}", rc.message());
    }
    log::info("Migration complete: {}", migration_result_json(result).dump());
    return result;
}

// Puts the older data aside instead of bringing it into a user's folder. Only a missing archive
// folder makes the call fail; entries that cannot be moved are logged and stay.
MigrationResult archive_legacy_data(const fs::path& backend_root) {
    fs::path base = resolve_storage_base();
    MigrationResult result;
    log::info("Archiving legacy data to _legacy folder");
    // A link here would carry the archive out of the storage folder.
    auto archive = [&]() -> Result<std::pair<UniqueFd, UniqueFd>> {
        // The storage folder may not exist yet, and the archive is made through its handle.
        TRY(create_dirs(base));
        auto base_fd = TRY(open_dir(base));
        auto made = make_dirs_beneath(base_fd.get(), legacy_archive);
        if (!made.ok())
            return Error{std::make_error_code(std::errc::not_a_directory).message()};
        return std::pair{std::move(base_fd), std::move(made).value()};
    }();
    if (!archive.ok())
        return MigrationResult{false, 0, 0, 0, 0, "Failed to create _legacy directory: " + archive.error()};
    // Plain copies of the descriptors: archive owns them and must live until the last rename.
    int base_fd = archive->first.get();
    int archive_fd = archive->second.get();

    for (const auto& folder : legacy_workspaces(base, true)) {
        auto name = folder.filename();
        // A workspace of the same name archived earlier is kept, and the one found now stays in
        // the storage folder.
        if (auto rc = rename_no_replace_at(base_fd, name, archive_fd, name)) {
            log::warn("Failed to archive workspace {}: {}", path_text(name), rc.message());
            continue;
        }
        // Only workspaces are counted; the moves below add nothing to the result.
        ++result.workspaces_migrated;
        log::info("Archived workspace {} to _legacy", path_text(name));
    }
    auto root = backend_root.empty() ? Result<UniqueFd>(Error{""}) : open_dir(backend_root);
    if (root.ok()) {
        for (auto [name, failure] : {std::pair{"workspaces.json", "Failed to archive workspaces.json: "},
                                     std::pair{"notes", "Failed to archive notes: "},
                                     std::pair{"subtitles", "Failed to archive subtitles: "}}) {
            if (entry_type_at(root->get(), name) == EntryType::Missing)
                continue;
            // A newer workspaces file replaces the one archived before; the
            // folders are never merged or replaced.
            bool replace = std::string_view(name) == workspaces_file;
            // renameat without the flag swaps in the new file over the archived one. The name
            // differs from the "workspaces.json.bak" that migrate_legacy_data writes, so the two
            // do not overwrite each other.
            std::error_code rc;
            if (!replace)
                rc = rename_no_replace_at(root->get(), name, archive_fd, name);
            else if (::renameat(root->get(), name, archive_fd, name) != 0)
                rc = {errno, std::generic_category()};
            if (rc)
                log::warn("{}{}", failure, rc.message());
        }
    }
    log::info("Archive complete: {}", migration_result_json(result).dump());
    return result;
}

Json storage_change_result_json(const StorageChangeResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["new_path"] = text_or_null(result.new_path);
    // null means the change was refused before anything moved; 0 is a real count.
    out["files_moved"] = result.files_moved ? Json(*result.files_moved) : Json(nullptr);
    out["error"] = text_or_null(result.error);
    return out;
}

Json workspace_data_delete_result_json(const WorkspaceDataDeleteResult& result) {
    Json out = Json::object();
    // Success is derived from the error: a wipe that removed some entries but left one behind
    // answers false, together with its counts.
    out["success"] = !result.error;
    out["transcriptions_deleted"] = result.transcriptions_deleted;
    out["voice_notes_deleted"] = result.voice_notes_deleted;
    out["subtitles_deleted"] = result.subtitles_deleted;
    out["error"] = text_or_null(result.error);
    return out;
}

Json legacy_data_status_json(const LegacyDataStatus& status) {
    Json out = Json::object();
    out["has_legacy_data"] = status.has_legacy_data;
    out["legacy_workspace_count"] = status.legacy_workspace_count;
    out["legacy_transcription_count"] = status.legacy_transcription_count;
    out["legacy_voice_notes_count"] = status.legacy_voice_notes_count;
    out["legacy_subtitles_count"] = status.legacy_subtitles_count;
    return out;
}

// Also serves archive_legacy_data, where the three item counts keep their starting values.
Json migration_result_json(const MigrationResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["workspaces_migrated"] = result.workspaces_migrated;
    out["transcriptions_migrated"] = result.transcriptions_migrated;
    out["voice_notes_migrated"] = result.voice_notes_migrated;
    out["subtitles_migrated"] = result.subtitles_migrated;
    out["error"] = text_or_null(result.error);
    return out;
}

}  // namespace qv
