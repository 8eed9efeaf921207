#include "host/storage/storage_move.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/shell/settings.h"
#include "host/storage/storage_paths.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view write_test_file = ".brevin_write_test";
constexpr std::string_view legacy_archive = "_legacy";

fs::file_status status_of(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec);
}

bool exists_nofollow(const fs::path& path) { return fs::exists(status_of(path)); }

// The names in a folder, listed before anything in it changes; unreadable
// entries are passed over. Empty when the folder cannot be listed.
std::optional<std::vector<fs::path>> list_names(const fs::path& folder) {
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

uint64_t entry_count(const fs::path& folder) {
    if (!is_real_dir(folder))
        return 0;
    std::error_code ec;
    uint64_t count = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

// Removes a folder or file below parent, links as links; true when gone.
bool remove_below(const fs::path& parent, const fs::path& path) {
    if (!is_strictly_under(parent, path))
        return false;
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

Status copy_file_no_replace(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    auto status = status_of(from);
    if (fs::is_symlink(status))
        fs::copy_symlink(from, to, ec);
    else if (fs::is_regular_file(status))
        fs::copy_file(from, to, fs::copy_options::none, ec);
    else
        ec = std::make_error_code(std::errc::not_supported);
    if (ec)
        return Error{ec.message()};
    return {};
}

// A rename within the parent, else (across file systems) a copy and the
// removal of the source. Never replaces the destination.
enum class Moved { Renamed, Copied, Failed };

Moved move_entry(const fs::path& parent, const fs::path& source, const fs::path& destination) {
    auto rc = rename_no_replace(source, destination);
    if (!rc)
        return Moved::Renamed;
    if (rc == std::errc::file_exists || rc == std::errc::directory_not_empty) {
        log::warn("Skipping {} - already exists in destination", quoted_path(destination));
        return Moved::Failed;
    }
    log::warn("Rename failed, trying copy: {}", rc.message());
    if (is_real_dir(source)) {
        if (auto copied = copy_dir_recursive(source, destination); !copied.ok()) {
            log::error("Failed to copy {}: {}", quoted_path(source), copied.error());
            return Moved::Failed;
        }
        if (!remove_below(parent, source))
            log::warn("Failed to remove source after copy: {}", quoted_path(source));
        return Moved::Copied;
    }
    if (auto copied = copy_file_no_replace(source, destination); !copied.ok()) {
        log::error("Failed to copy {}: {}", quoted_path(source), copied.error());
        return Moved::Failed;
    }
    (void)remove_below(parent, source);
    return Moved::Copied;
}

StorageChangeResult change_failed(std::string error) { return {false, std::nullopt, std::nullopt, std::move(error)}; }

// Writes and removes the probe file; links are never written through.
Status probe_writable(const fs::path& folder) {
    fs::path probe = folder / write_test_file;
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error{std::generic_category().message(errno)};
    bool written = ::write(fd, "test", 4) == 4;
    int saved = errno;
    ::close(fd);
    std::error_code ec;
    fs::remove(probe, ec);
    if (!written)
        return Error{std::generic_category().message(saved)};
    return {};
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto out = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : out;
}

// Names of 36 bytes with four dashes are user folders.
bool looks_like_user_id(std::string_view name) {
    return name.size() == 36 && std::count(name.begin(), name.end(), '-') == 4;
}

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
        std::string text = is_valid_utf8(name.native()) ? name.native() : std::string();
        if (text.starts_with('.') || text == legacy_archive)
            continue;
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
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("workspaces") || !parsed["workspaces"].is_array())
        return 0;
    return parsed["workspaces"].size();
}

// Removes the real folders (and with files, the files and links) in folder.
uint64_t remove_children(const fs::path& folder, bool files, std::string_view folder_line,
                         std::string_view file_line) {
    uint64_t count = 0;
    for (const auto& name : list_names(folder).value_or(std::vector<fs::path>{})) {
        fs::path path = folder / name;
        bool is_folder = is_real_dir(path);
        if (!is_folder && !files)
            continue;
        log::info("{}{}", is_folder ? folder_line : file_line, quoted_path(path));
        if (remove_below(folder, path))
            ++count;
    }
    return count;
}

}  // namespace

std::string quoted_path(const fs::path& path) {
    std::string out = "\"";
    for (char c : path_text(path)) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return {};
    int err = errno;
    if (err != EINVAL && err != ENOSYS)
        return {err, std::generic_category()};
    // A file system without the flag: check, then rename.
    if (exists_nofollow(to))
        return std::make_error_code(std::errc::file_exists);
    if (::rename(from.c_str(), to.c_str()) == 0)
        return {};
    return {errno, std::generic_category()};
}

Status copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    if (auto made = create_dirs(destination); !made.ok())
        return Error{"Failed to create directory " + quoted_path(destination) + ": " + made.error()};
    auto names = list_names(source);
    if (!names) {
        std::error_code ec;
        fs::directory_iterator probe(source, ec);
        return Error{"Failed to read directory " + quoted_path(source) + ": " + ec.message()};
    }
    for (const auto& name : *names) {
        fs::path from = source / name;
        fs::path to = destination / name;
        if (is_real_dir(from)) {
            TRY(copy_dir_recursive(from, to));
            continue;
        }
        if (auto copied = copy_file_no_replace(from, to); !copied.ok())
            return Error{"Failed to copy " + quoted_path(from) + ": " + copied.error()};
    }
    return {};
}

StorageChangeResult change_storage_location(std::string_view new_path) {
    fs::path target{std::string(new_path)};
    // A relative path would name a folder below wherever the host happens to
    // run, and the system would read a path with a NUL only up to it.
    if (!target.is_absolute() || new_path.find('\0') != std::string_view::npos)
        return change_failed("Selected path is not a valid absolute path");
    fs::path current = resolve_storage_base();
    // Moving an entry into a folder inside itself can never finish.
    if (is_strictly_under(resolved(current), resolved(target)))
        return change_failed("Selected path is inside the current storage folder");

    std::error_code ec;
    if (!exists_nofollow(target)) {
        fs::create_directories(target, ec);
        if (ec)
            return change_failed("Cannot create directory: " + ec.message());
    }
    if (!fs::is_directory(target, ec))
        return change_failed("Selected path is not a directory");
    if (auto probe = probe_writable(target); !probe.ok())
        return change_failed("Directory is not writable: " + probe.error());

    if (current == target)
        return {true, std::string(new_path), 0, std::nullopt};

    uint32_t moved = 0;
    if (is_real_dir(current) || fs::is_directory(current, ec)) {
        for (const auto& name : list_names(current).value_or(std::vector<fs::path>{})) {
            fs::path source = current / name;
            fs::path destination = target / name;
            if (exists_nofollow(destination)) {
                log::warn("Skipping {} - already exists in destination", quoted_path(name));
                continue;
            }
            auto how = move_entry(current, source, destination);
            if (how == Moved::Failed)
                continue;
            if (how == Moved::Renamed)
                log::info("Moved {} to {}", quoted_path(source), quoted_path(destination));
            ++moved;
        }
    }

    auto saved = update_app_settings([&](AppSettings& settings) { settings.base_storage_path = std::string(new_path); });
    if (!saved.ok())
        return {false, std::nullopt, moved, "Failed to save settings: " + saved.error()};
    log::info("Storage location changed to: {}, moved {} items", new_path, moved);
    return {true, std::string(new_path), moved, std::nullopt};
}

void migrate_default_storage(const fs::path& backend_root) {
    if (backend_root.empty() || load_app_settings().base_storage_path)
        return;
    fs::path legacy = backend_root / "transcripts";
    // A link is not followed: whatever it leads to is not ours to move.
    if (!is_real_dir(legacy) || !dir_has_entries(legacy))
        return;
    fs::path destination = default_storage_dir();
    if (destination == legacy)
        return;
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
    if (exists_nofollow(destination) && !fs::remove(destination, ec)) {
        log::warn("Failed to clear empty destination before storage migration {}: {}", quoted_path(destination),
                  ec.message());
        return;
    }
    if (auto rc = rename_no_replace(legacy, destination)) {
        log::warn("Storage migration rename failed ({}), attempting copy fallback", rc.message());
        auto fallback = [&]() -> Status {
            if (auto made = create_dirs(destination); !made.ok())
                return Error{"Failed to prepare destination " + quoted_path(destination) +
                             " for storage migration: " + made.error()};
            TRY(copy_dir_recursive(legacy, destination));
            std::error_code removed;
            fs::remove_all(legacy, removed);
            if (removed)
                return Error{"Failed to remove legacy storage directory " + quoted_path(legacy) + ": " +
                             removed.message()};
            return {};
        }();
        if (!fallback.ok()) {
            log::warn("Default storage migration failed: {}", fallback.error());
            return;
        }
    }
    auto saved = update_app_settings([&](AppSettings& settings) { settings.base_storage_path = path_text(destination); });
    if (!saved.ok()) {
        log::warn("Storage migration succeeded but settings update failed: {}", saved.error());
        return;
    }
    log::info("Migrated default storage from {} to {}", quoted_path(legacy), quoted_path(destination));
}

Result<WorkspaceDataDeleteResult> delete_all_workspace_data(std::string_view user_id, std::string_view workspace_id,
                                                            const fs::path& backend_root) {
    fs::path user_dir = TRY(user_storage_dir(user_id));
    fs::path folder = TRY(workspace_dir_in(user_dir, workspace_id));
    log::info("Deleting all data from workspace: {}", workspace_id);
    WorkspaceDataDeleteResult result;
    // A workspace or kind folder that is a link is not followed.
    bool own = is_real_dir(folder);
    auto kind = [&](std::string_view name) -> std::optional<fs::path> {
        auto path = kind_dir_in(user_dir, workspace_id, name);
        if (!own || !path.ok() || !is_real_dir(*path))
            return std::nullopt;
        return *path;
    };
    auto old_place = [&](std::string_view name) -> std::optional<fs::path> {
        if (backend_root.empty() || !is_real_dir(backend_root / name))
            return std::nullopt;
        return backend_root / name;
    };

    if (auto dir = kind(transcriptions_folder)) {
        log::info("Found Transcriptions folder at {}", quoted_path(*dir));
        result.transcriptions_deleted += remove_children(*dir, false, "Deleting transcription: ", "");
    }
    if (own) {
        for (const auto& name : list_names(folder).value_or(std::vector<fs::path>{})) {
            fs::path item = folder / name;
            if (name == transcriptions_folder || name == voice_notes_folder || name == subtitles_folder)
                continue;
            if (!is_real_dir(item) || !exists_nofollow(item / "metadata.json"))
                continue;
            log::info("Deleting legacy transcription: {}", quoted_path(item));
            if (remove_below(folder, item))
                ++result.transcriptions_deleted;
        }
    }
    if (auto dir = kind(voice_notes_folder)) {
        log::info("Found Voice Notes folder at {}", quoted_path(*dir));
        result.voice_notes_deleted +=
            remove_children(*dir, true, "Deleting voice note folder: ", "Deleting voice note file: ");
    }
    if (auto dir = old_place("notes")) {
        log::info("Found old notes folder at {}", quoted_path(*dir));
        result.voice_notes_deleted +=
            remove_children(*dir, true, "Deleting old voice note folder: ", "Deleting old voice note file: ");
    }
    if (auto dir = kind(subtitles_folder)) {
        log::info("Found Subtitles folder at {}", quoted_path(*dir));
        result.subtitles_deleted += remove_children(*dir, false, "Deleting subtitle: ", "");
    }
    if (auto dir = old_place("subtitles")) {
        log::info("Found old subtitles folder at {}", quoted_path(*dir));
        result.subtitles_deleted += remove_children(*dir, false, "Deleting old subtitle: ", "");
    }
    log::info("Deletion complete: {} transcriptions, {} voice notes, {} subtitles", result.transcriptions_deleted,
              result.voice_notes_deleted, result.subtitles_deleted);
    return result;
}

LegacyDataStatus check_legacy_data(const fs::path& backend_root) {
    LegacyDataStatus status;
    if (!backend_root.empty())
        status.legacy_workspace_count = legacy_workspace_count(backend_root / workspaces_file);
    for (const auto& folder : legacy_workspaces(resolve_storage_base(), false)) {
        status.has_legacy_data = true;
        status.legacy_transcription_count += entry_count(folder / transcriptions_folder);
        status.legacy_voice_notes_count += entry_count(folder / voice_notes_folder);
        status.legacy_subtitles_count += entry_count(folder / subtitles_folder);
    }
    if (!backend_root.empty()) {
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

Result<MigrationResult> migrate_legacy_data(std::string_view user_id, const fs::path& backend_root) {
    fs::path user_dir = TRY(user_storage_dir(user_id));
    MigrationResult result;
    log::info("Starting migration for user: {}", user_id);
    if (auto made = create_dirs(user_dir); !made.ok())
        return MigrationResult{false, 0, 0, 0, 0, "Failed to create user directory: " + made.error()};
    fs::path base = resolve_storage_base();
    fs::path old_workspaces = backend_root.empty() ? fs::path() : backend_root / workspaces_file;

    if (!old_workspaces.empty() && fs::is_regular_file(status_of(old_workspaces)) &&
        !exists_nofollow(user_dir / workspaces_file)) {
        auto copied = [&]() -> Status {
            auto text = TRY(read_file(old_workspaces));
            return write_file_atomic(user_dir / workspaces_file, text);
        }();
        if (copied.ok())
            log::info("Copied workspaces.json to user folder");
        else
            log::warn("Failed to copy workspaces.json: {}", copied.error());
    }

    for (const auto& folder : legacy_workspaces(base, true)) {
        auto name = folder.filename();
        fs::path target = user_dir / name;
        if (exists_nofollow(target)) {
            log::warn("Workspace {} already exists in user folder, skipping", path_text(name));
            continue;
        }
        bool via_copy = false;
        if (auto rc = rename_no_replace(folder, target)) {
            if (rc == std::errc::file_exists || rc == std::errc::directory_not_empty) {
                log::warn("Workspace {} already exists in user folder, skipping", path_text(name));
                continue;
            }
            log::warn("Rename failed, trying copy: {}", rc.message());
            if (auto copied = copy_dir_recursive(folder, target); !copied.ok()) {
                log::error("Failed to copy workspace {}: {}", path_text(name), copied.error());
                continue;
            }
            if (!remove_below(base, folder))
                log::warn("Failed to remove source after copy: {}", quoted_path(folder));
            via_copy = true;
        }
        ++result.workspaces_migrated;
        result.transcriptions_migrated += entry_count(target / transcriptions_folder);
        result.voice_notes_migrated += entry_count(target / voice_notes_folder);
        result.subtitles_migrated += entry_count(target / subtitles_folder);
        log::info("Migrated workspace {} to user folder{}", path_text(name), via_copy ? " (via copy)" : "");
    }

    // Loose notes and subtitle projects of the older layout go to "personal".
    auto move_loose = [&](std::string_view folder_name, std::string_view kind, bool files, uint64_t& counter,
                          std::string_view folder_error, std::string_view file_error) {
        fs::path source = backend_root / folder_name;
        if (backend_root.empty() || !is_real_dir(source))
            return;
        auto target = kind_dir_in(user_dir, "personal", kind);
        if (!target.ok())
            return;
        (void)create_dirs(*target);
        if (!is_real_dir(*target))
            return;
        for (const auto& name : list_names(source).value_or(std::vector<fs::path>{})) {
            fs::path from = source / name;
            auto type = status_of(from);
            bool is_folder = fs::is_directory(type);
            if (!is_folder && !(files && fs::is_regular_file(type)))
                continue;
            if (exists_nofollow(*target / name))
                continue;
            if (auto rc = rename_no_replace(from, *target / name)) {
                log::warn("{}{}: {}", is_folder ? folder_error : file_error, path_text(name), rc.message());
                continue;
            }
            ++counter;
        }
        if (auto left = list_names(source); left && left->empty()) {
            std::error_code ec;
            fs::remove(source, ec);
        }
    };
    move_loose("notes", voice_notes_folder, true, result.voice_notes_migrated, "Failed to migrate note ",
               "Failed to migrate note file ");
    move_loose("subtitles", subtitles_folder, false, result.subtitles_migrated, "Failed to migrate subtitle ", "");

    if (!old_workspaces.empty() && exists_nofollow(old_workspaces)) {
        fs::path archive = base / legacy_archive;
        (void)create_dirs(archive);
        std::error_code rc = is_real_dir(archive)
                                 ? rename_no_replace(old_workspaces, archive / "workspaces.json.bak")
                                 : std::make_error_code(std::errc::not_a_directory);
        if (rc)
            log::warn("Failed to move old workspaces.json to _legacy: {}", rc.message());
    }
    log::info("Migration complete: {}", migration_result_json(result).dump());
    return result;
}

MigrationResult archive_legacy_data(const fs::path& backend_root) {
    fs::path base = resolve_storage_base();
    fs::path archive = base / legacy_archive;
    MigrationResult result;
    log::info("Archiving legacy data to _legacy folder");
    auto made = create_dirs(archive);
    // A link here would carry the archive out of the storage folder.
    if (made.ok() && !is_real_dir(archive))
        made = Error{std::make_error_code(std::errc::not_a_directory).message()};
    if (!made.ok())
        return MigrationResult{false, 0, 0, 0, 0, "Failed to create _legacy directory: " + made.error()};

    for (const auto& folder : legacy_workspaces(base, true)) {
        auto name = folder.filename();
        if (auto rc = rename_no_replace(folder, archive / name)) {
            log::warn("Failed to archive workspace {}: {}", path_text(name), rc.message());
            continue;
        }
        ++result.workspaces_migrated;
        log::info("Archived workspace {} to _legacy", path_text(name));
    }
    if (!backend_root.empty()) {
        for (auto [name, failure] : {std::pair{"workspaces.json", "Failed to archive workspaces.json: "},
                                     std::pair{"notes", "Failed to archive notes: "},
                                     std::pair{"subtitles", "Failed to archive subtitles: "}}) {
            fs::path source = backend_root / name;
            if (!exists_nofollow(source))
                continue;
            if (auto rc = rename_no_replace(source, archive / name))
                log::warn("{}{}", failure, rc.message());
        }
    }
    log::info("Archive complete: {}", migration_result_json(result).dump());
    return result;
}

Json storage_change_result_json(const StorageChangeResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["new_path"] = result.new_path ? Json(*result.new_path) : Json(nullptr);
    out["files_moved"] = result.files_moved ? Json(*result.files_moved) : Json(nullptr);
    out["error"] = result.error ? Json(*result.error) : Json(nullptr);
    return out;
}

Json workspace_data_delete_result_json(const WorkspaceDataDeleteResult& result) {
    Json out = Json::object();
    out["success"] = true;
    out["transcriptions_deleted"] = result.transcriptions_deleted;
    out["voice_notes_deleted"] = result.voice_notes_deleted;
    out["subtitles_deleted"] = result.subtitles_deleted;
    out["error"] = nullptr;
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

Json migration_result_json(const MigrationResult& result) {
    Json out = Json::object();
    out["success"] = result.success;
    out["workspaces_migrated"] = result.workspaces_migrated;
    out["transcriptions_migrated"] = result.transcriptions_migrated;
    out["voice_notes_migrated"] = result.voice_notes_migrated;
    out["subtitles_migrated"] = result.subtitles_migrated;
    out["error"] = result.error ? Json(*result.error) : Json(nullptr);
    return out;
}

}  // namespace qv
