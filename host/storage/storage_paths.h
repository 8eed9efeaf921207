#pragma once
// Where the per-user library lives: the storage folder (chosen or default),
// the user folder, the workspace folders and their three item-kind folders.
// Every id used as a path component is checked here first.

#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

inline constexpr std::string_view transcriptions_folder = "Transcriptions";
inline constexpr std::string_view voice_notes_folder = "Voice Notes";
inline constexpr std::string_view subtitles_folder = "Subtitles";
inline constexpr std::string_view workspaces_file = "workspaces.json";

// `transcripts` in the application data folder.
std::filesystem::path default_storage_dir();

// The chosen base_storage_path when it (or its parent) exists, else the
// default storage folder. Reads settings.json on every call.
std::filesystem::path resolve_storage_base();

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
// The same inside a workspace folder already resolved.
Status ensure_kind_dirs(const std::filesystem::path& workspace_folder);

// True when the folder holds at least one entry, and when it cannot be
// listed (so nothing is moved into or out of an unreadable folder).
bool dir_has_entries(const std::filesystem::path& folder);

// Creates the folder with its parents; an existing non-folder is an error.
// The error text is the system's description.
Status create_dirs(const std::filesystem::path& folder);

// A path as text for the front end: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace qv
