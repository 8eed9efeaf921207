#include "host/subtitles/projects.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "host/backend/launcher.h"
#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/storage/storage_paths.h"
#include "host/storage/timestamp.h"
#include "host/storage/workspaces.h"
#include "host/subtitles/generation.h"
#include "host/subtitles/segments.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view legacy_subtitles_folder = "subtitles";

std::optional<fs::path> legacy_project_dir(std::string_view subtitle_id, const fs::path& backend_root) {
    if (!is_item_id(subtitle_id))
        return std::nullopt;
    fs::path parent = backend_root / legacy_subtitles_folder;
    fs::path folder = parent / std::string(subtitle_id);
    if (!is_real_dir(parent) || !is_real_dir(folder))
        return std::nullopt;
    return folder;
}

// Real subfolders of folder, in listing order.
std::vector<fs::path> real_subdirs(const fs::path& folder) {
    std::vector<fs::path> out;
    if (!is_real_dir(folder))
        return out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code err;
        if (it->is_directory(err) && !it->is_symlink(err))
            out.push_back(it->path());
    }
    return out;
}

// Removes the incomplete projects directly inside one Subtitles folder.
void sweep_incomplete(const fs::path& subtitles_dir, uint64_t& count) {
    for (const auto& folder : real_subdirs(subtitles_dir)) {
        if (!has_entry(folder / metadata_file) || has_entry(folder / subtitles_file) || is_running_project(folder))
            continue;
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (ec) {
            log::warn("Failed to delete incomplete subtitle folder {}: {}", folder.string(), ec.message());
        } else {
            log::info("Deleted incomplete subtitle folder: {}", folder.string());
            ++count;
        }
    }
}

Result<bool> remove_project(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        return Error{"Failed to delete subtitle project: " + ec.message()};
    return true;
}

}  // namespace

Json subtitle_project_json(const SubtitleProject& project) {
    Json out = Json::object();
    out["id"] = project.id;
    out["name"] = project.name;
    out["created"] = project.created;
    out["video_path"] = project.video_path;
    out["subtitle_path"] = project.subtitle_path;
    out["duration"] = project.duration;
    out["model"] = project.model;
    out["language"] = project.language;
    if (project.translations) {
        Json list = Json::array();
        for (const auto& entry : *project.translations)
            list.push_back(translation_entry_json(entry));
        out["translations"] = std::move(list);
    } else {
        out["translations"] = nullptr;
    }
    return out;
}

SubtitleProject subtitle_project_from_metadata(const nlohmann::json& metadata, const fs::path& folder) {
    SubtitleProject project;
    project.subtitle_path = path_text(folder / subtitles_file);
    if (!metadata.is_object())
        return project;
    auto text = [&](std::string_view key) { return metadata_text(metadata, key); };
    project.id = text("subtitle_id").value_or("");
    project.name = text("video_filename").value_or("Unknown");
    if (auto created = text("created_at")) {
        auto date = rfc3339_date(*created);
        project.created = date ? display_date(*date) : *created;
    }
    project.video_path = text("video_path").value_or("");
    project.duration = text("duration").value_or("--:--");
    project.model = text("model").value_or("small");
    project.language = text("language").value_or("auto");
    // One entry that does not fit makes the whole list unknown.
    if (auto list = metadata.find("translations"); list != metadata.end() && list->is_array()) {
        auto entries = read_translations(metadata);
        if (entries.size() == list->size())
            project.translations = std::move(entries);
    }
    return project;
}

std::vector<SubtitleProject> load_subtitle_projects(const fs::path& subtitles_dir) {
    std::vector<SubtitleProject> out;
    for (const auto& folder : real_subdirs(subtitles_dir)) {
        fs::path file = folder / metadata_file;
        std::error_code ec;
        // Without its segments a folder is no finished project: a
        // generation still running, or one that failed or was stopped.
        if (!fs::is_regular_file(fs::symlink_status(file, ec)) ||
            !fs::is_regular_file(fs::symlink_status(folder / subtitles_file, ec)))
            continue;
        auto bytes = read_file(file);
        if (!bytes.ok() || !is_valid_utf8(*bytes))
            continue;
        auto metadata = nlohmann::json::parse(*bytes, nullptr, false);
        if (metadata.is_discarded())
            continue;
        out.push_back(subtitle_project_from_metadata(metadata, folder));
    }
    return out;
}

Result<std::vector<SubtitleProject>> list_subtitle_projects(std::string_view user_id,
                                                            const std::optional<std::string>& workspace_id) {
    auto config = TRY(load_workspaces_config(user_id));
    std::vector<SubtitleProject> out;
    for (const auto& workspace : config.workspaces) {
        if (workspace_id && workspace.id != *workspace_id)
            continue;
        auto dir = workspace_subtitles_dir(user_id, workspace.id);
        if (!dir.ok())
            continue;
        for (auto& project : load_subtitle_projects(*dir))
            out.push_back(std::move(project));
        if (workspace_id)
            break;
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const SubtitleProject& a, const SubtitleProject& b) { return a.id > b.id; });
    return out;
}

Result<fs::path> find_subtitle_project_dir(std::string_view user_id, std::string_view subtitle_id) {
    auto not_found = Error{fmt::format("Subtitle {} not found", subtitle_id)};
    auto user_dir = TRY(user_storage_dir(user_id));
    if (!is_item_id(subtitle_id))
        return not_found;
    for (const auto& entry : real_subdirs(user_dir)) {
        fs::path subtitles = entry / subtitles_folder;
        fs::path candidate = subtitles / std::string(subtitle_id);
        if (is_real_dir(subtitles) && is_real_dir(candidate) && has_entry(candidate / metadata_file))
            return candidate;
    }
    return not_found;
}

std::optional<fs::path> locate_subtitle_project(std::string_view user_id, std::string_view subtitle_id,
                                                const fs::path& backend_root) {
    if (auto found = find_subtitle_project_dir(user_id, subtitle_id); found.ok())
        return *found;
    return legacy_project_dir(subtitle_id, backend_root);
}

Result<bool> delete_subtitle_project(std::string_view user_id, std::string_view subtitle_id,
                                     const fs::path& backend_root) {
    auto folder = locate_subtitle_project(user_id, subtitle_id, backend_root);
    if (!folder)
        return false;
    return remove_project(*folder);
}

Status update_subtitle_metadata(std::string_view user_id, std::string_view subtitle_id, const nlohmann::json& updates,
                                const fs::path& backend_root) {
    auto folder = locate_subtitle_project(user_id, subtitle_id, backend_root);
    std::error_code ec;
    if (!folder || !fs::exists(*folder / metadata_file, ec))
        return Error{fmt::format("Subtitle metadata not found for ID: {}", subtitle_id)};
    return update_metadata(*folder, [&](nlohmann::json& metadata) -> Status {
        if (updates.is_object() && metadata.is_object())
            if (auto name = updates.find("name"); name != updates.end())
                metadata["video_filename"] = *name;
        return {};
    });
}

uint64_t delete_incomplete_subtitle_projects(const fs::path& storage_base, const fs::path& backend_root) {
    uint64_t count = 0;
    // Held for the whole sweep: a generation cannot file a new project
    // between the check and the removal.
    auto lock = lock_running_projects();
    for (const auto& top : real_subdirs(storage_base)) {
        sweep_incomplete(top / subtitles_folder, count);
        // The current layout: user folder, workspace folder, Subtitles.
        for (const auto& workspace : real_subdirs(top))
            sweep_incomplete(workspace / subtitles_folder, count);
    }
    sweep_incomplete(backend_root / legacy_subtitles_folder, count);
    return count;
}

namespace {

Result<Json> list_subtitle_projects_body(CommandCall& call) {
    auto workspace_id = TRY(call.args.optional<std::string>("workspaceId"));
    auto user = TRY(require_active_user(call.state.user));
    Json out = Json::array();
    for (const auto& project : TRY(list_subtitle_projects(user, workspace_id)))
        out.push_back(subtitle_project_json(project));
    return out;
}

Result<Json> delete_subtitle_project_body(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("subtitleId"));
    auto user = TRY(require_active_user(call.state.user));
    return Json(TRY(delete_subtitle_project(user, id, find_backend_root(LauncherContext::current()))));
}

Result<Json> update_subtitle_metadata_body(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("subtitleId"));
    auto updates = TRY(call.args.required<Json>("updates"));
    auto user = TRY(require_active_user(call.state.user));
    nlohmann::json plain = updates;
    TRY(update_subtitle_metadata(user, id, plain, find_backend_root(LauncherContext::current())));
    return Json(nullptr);
}

Result<Json> delete_incomplete_subtitle_projects_body(CommandCall&) {
    return Json(delete_incomplete_subtitle_projects(resolve_storage_base(), find_backend_root(LauncherContext::current())));
}

}  // namespace

void register_project_commands(CommandTable& table) {
    table.add("list_subtitle_projects", list_subtitle_projects_body);
    table.add("delete_subtitle_project", delete_subtitle_project_body);
    table.add("update_subtitle_metadata", update_subtitle_metadata_body);
    table.add("delete_incomplete_subtitle_projects", delete_incomplete_subtitle_projects_body);
}

}  // namespace qv
