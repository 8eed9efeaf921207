#pragma once
// Moving the storage folder, the start-up move of an older storage folder,
// wiping a workspace's items, and the data of the layout before per-user
// folders. Moves never replace what is at the destination, links are moved
// or removed as links and never followed, and nothing outside the storage
// folder (or the back-end root's own legacy folders) is removed.
//
// `backend_root` is the back-end programs' root folder; an empty path means
// none is known and its legacy places are not looked at.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

struct StorageChangeResult {
    bool success = false;
    std::optional<std::string> new_path;
    std::optional<uint32_t> files_moved;
    std::optional<std::string> error;
};

// Counts of the removed items the library's lists showed (downloads not yet
// transcribed, recordings and items of older layouts go too, uncounted);
// error names what could not be removed.
struct WorkspaceDataDeleteResult {
    uint64_t transcriptions_deleted = 0;
    uint64_t voice_notes_deleted = 0;
    uint64_t subtitles_deleted = 0;
    std::optional<std::string> error;
};

struct LegacyDataStatus {
    bool has_legacy_data = false;
    uint64_t legacy_workspace_count = 0;
    uint64_t legacy_transcription_count = 0;
    uint64_t legacy_voice_notes_count = 0;
    uint64_t legacy_subtitles_count = 0;
};

struct MigrationResult {
    bool success = true;
    uint64_t workspaces_migrated = 0;
    uint64_t transcriptions_migrated = 0;
    uint64_t voice_notes_migrated = 0;
    uint64_t subtitles_migrated = 0;
    std::optional<std::string> error;
};

// Renames without ever replacing an existing entry (EEXIST otherwise).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The same with from and to taken relative to open folders.
std::error_code rename_no_replace_at(int from_dir, const std::filesystem::path& from, int to_dir,
                                     const std::filesystem::path& to);

// Copies folders, regular files and links (as links) into the destination,
// never replacing anything there; stops at the first failure and leaves
// what was copied. Each level is opened without following links, and the
// copies are private to the user.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

// Moves every top-level entry of the storage folder into new_path and
// records it in the settings. Never fails: every problem is in the result.
StorageChangeResult change_storage_location(std::string_view new_path);

// The start-up move of <backend_root>/transcripts into the default storage
// folder, once, while no storage folder is chosen. Problems are diagnostics.
void migrate_default_storage(const std::filesystem::path& backend_root);

// Removes every item folder of the workspace and the items of the older
// layout beside it; with older_layout (a wipe of every workspace) also the
// older layout's notes and subtitle projects in the back-end root. Errors
// only for an unsafe workspace id; removals that fail are in the result.
Result<WorkspaceDataDeleteResult> delete_all_workspace_data(std::string_view user_id, std::string_view workspace_id,
                                                            const std::filesystem::path& backend_root,
                                                            bool older_layout);

LegacyDataStatus check_legacy_data(const std::filesystem::path& backend_root);
Result<MigrationResult> migrate_legacy_data(std::string_view user_id, const std::filesystem::path& backend_root);
MigrationResult archive_legacy_data(const std::filesystem::path& backend_root);

Json storage_change_result_json(const StorageChangeResult& result);
Json workspace_data_delete_result_json(const WorkspaceDataDeleteResult& result);
Json legacy_data_status_json(const LegacyDataStatus& status);
Json migration_result_json(const MigrationResult& result);

}  // namespace qv
