#pragma once
// Where the per-user library lives: the storage folder (chosen or default),
// the user folder, the workspace folders and their three item-kind folders.
// Every id used as a path component is checked here first.

#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/result.h"
#include "host/core/unique_fd.h"

namespace qv {

inline constexpr std::string_view transcriptions_folder = "Transcriptions";
inline constexpr std::string_view voice_notes_folder = "Voice Notes";
inline constexpr std::string_view subtitles_folder = "Subtitles";
inline constexpr std::string_view workspaces_file = "workspaces.json";

// `transcripts` in the application data folder.
std::filesystem::path default_storage_dir();

// The chosen base_storage_path when it (or its parent) exists, else the
// default storage folder. Reads settings.json on every call. A chosen path
// holding a NUL names some other folder to the system: it counts as
// unreachable.
std::filesystem::path resolve_storage_base();

// A folder of the storage tree open as a handle, with its path for texts
// and answers.
struct StorageDir {
    std::filesystem::path path;
    UniqueFd fd;
};

// The user folder as a handle. The storage folder may be reached through
// links (the user chose it); the user folder itself may not be a link
// ("Path not allowed: {}"). With create, missing folders are made. A user
// folder open to other users is made private (0700).
Result<StorageDir> open_user_dir(std::string_view user_id, bool create);

// A folder given by its path, opened so that nothing below the storage
// folder is reached through a link: inside the storage folder the rest of
// the path is walked from the storage folder's handle; any other folder (the
// older places beside the back end) is opened with its last part not
// followed.
Result<StorageDir> open_storage_dir(const std::filesystem::path& folder);

// Removes a folder of the storage tree with all it holds, through the
// handle of its parent opened as open_storage_dir does: no link on the way
// is followed, and none inside.
Status remove_storage_dir(const std::filesystem::path& folder);

// Opens (create: makes) <workspace id>/<kind folder> below the user folder
// without links; "Invalid workspace id: {}" for an unsafe id.
Result<StorageDir> open_kind_dir(const StorageDir& user_dir, std::string_view workspace_id,
                                 std::string_view kind_folder, bool create);

// The storage folder joined with the user id; "Invalid user id: {}" for an
// id that is not a single safe path component.
Result<std::filesystem::path> user_storage_dir(std::string_view user_id);
Result<std::filesystem::path> workspaces_config_path(std::string_view user_id);
// "Invalid workspace id: {}" for an unsafe workspace id; "Path not
// allowed: {}" when the folder (or a link on the way) leads out of the user
// folder.
Result<std::filesystem::path> workspace_dir(std::string_view user_id, std::string_view workspace_id);
Result<std::filesystem::path> transcriptions_dir(std::string_view user_id, std::string_view workspace_id);
Result<std::filesystem::path> voice_notes_dir(std::string_view user_id, std::string_view workspace_id);
Result<std::filesystem::path> workspace_subtitles_dir(std::string_view user_id, std::string_view workspace_id);

// The same below a user folder already resolved.
Result<std::filesystem::path> workspace_dir_in(const std::filesystem::path& user_dir, std::string_view workspace_id);
// One of the three item-kind folders of a workspace, checked the same way.
Result<std::filesystem::path> kind_dir_in(const std::filesystem::path& user_dir, std::string_view workspace_id,
                                          std::string_view kind_folder);

// Creates Transcriptions, Voice Notes and Subtitles (in that order, with
// parents) in the workspace folder; stops at the first failure.
Status ensure_workspace_dirs(std::string_view user_id, std::string_view workspace_id);
// The same below a user folder already open, never through a link.
Status ensure_kind_dirs(const StorageDir& user_dir, std::string_view workspace_id);

// True when the folder holds at least one entry, and when it cannot be
// listed (so nothing is moved into or out of an unreadable folder).
bool dir_has_entries(const std::filesystem::path& folder);

// Creates the folder with its parents (new ones private, 0700); an
// existing non-folder is an error. The error text is the system's
// description.
Status create_dirs(const std::filesystem::path& folder);

// Removes the temp files that saves killed midway left in folder and in its
// folders down to depth levels (links never followed); see
// remove_interrupted_saves. Answers how many went.
size_t remove_interrupted_saves_in(const std::filesystem::path& folder, int depth);

// The same for the library: settings.json's folder (the application data
// folder itself, not what lies below it) and the storage tree down to the
// files of the item folders, the chosen storage folder's and the default
// one's.
size_t remove_interrupted_library_saves();

// "Path not allowed: {}" naming the entry by its path below the storage
// folder: the text may reach the window, the full path may not.
Error path_not_allowed(const std::filesystem::path& below_storage);

// A path as text for the front end: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The same in double quotes with each backslash doubled, for diagnostics.
std::string quoted_path(const std::filesystem::path& path);

}  // namespace qv
