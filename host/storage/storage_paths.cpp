#include "host/storage/storage_paths.h"

#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/app_paths.h"
#include "host/shell/settings.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

Result<fs::path> contained(const fs::path& user_dir, fs::path path) {
    if (!resolves_under(user_dir, path))
        return Error{"Path not allowed: " + path_text(path)};
    return path;
}

}  // namespace

fs::path default_storage_dir() { return app_data_dir() / "transcripts"; }

fs::path resolve_storage_base() {
    auto settings = load_app_settings();
    if (!settings.base_storage_path)
        return default_storage_dir();
    fs::path chosen = *settings.base_storage_path;
    if (!chosen.empty() && entry_exists(chosen))
        return chosen;
    // A missing folder whose parent exists is created on first use.
    if (chosen.has_parent_path() && entry_exists(chosen.parent_path()))
        return chosen;
    return default_storage_dir();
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
    fs::create_directories(folder, ec);
    if (ec)
        return Error{ec.message()};
    if (!fs::is_directory(folder, ec))
        return Error{std::make_error_code(std::errc::not_a_directory).message()};
    return {};
}

Status ensure_kind_dirs(const fs::path& workspace_folder) {
    TRY_PREFIX("Failed to create Transcriptions directory: ", create_dirs(workspace_folder / transcriptions_folder));
    TRY_PREFIX("Failed to create Voice Notes directory: ", create_dirs(workspace_folder / voice_notes_folder));
    TRY_PREFIX("Failed to create Subtitles directory: ", create_dirs(workspace_folder / subtitles_folder));
    return {};
}

Status ensure_workspace_dirs(std::string_view user_id, std::string_view workspace_id) {
    return ensure_kind_dirs(TRY(workspace_dir(user_id, workspace_id)));
}

bool dir_has_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return true;
    return it != fs::directory_iterator();
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

}  // namespace qv
