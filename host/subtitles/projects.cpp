/*
 * Works on subtitle project folders on disk: it lists, finds, renames and deletes them, and sweeps
 * away half-made ones. A lookup by id tries the user's own tree first and then the older place,
 * and yields an OpenItem whose parent handle serves deletion and whose folder handle serves the
 * metadata update. Listing goes another way, through the configured workspaces, turning each
 * folder's metadata into a SubtitleProject and then into JSON. The sweep takes the lock on running
 * projects before it looks at a single folder. The command bodies at the end unpack arguments, ask
 * for the signed-in user where one is needed, and call these functions.
 */
#include "host/subtitles/projects.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "host/backend/launcher.h"
#include "host/core/dir_handle.h"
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

// Lower case, unlike the Subtitles folder of the current layout, so on a case-sensitive file
// system the two names are different folders.
constexpr std::string_view legacy_subtitles_folder = "subtitles";

// Drops the error on purpose: callers treat a folder that cannot be opened the same as one that is
// not there.
std::optional<UniqueFd> open_below(int dir, const fs::path& relative) {
    auto opened = open_beneath(dir, relative);
    if (!opened.ok())
        return std::nullopt;
    return std::move(opened).value();
}

// The real subfolders of a folder, in listing order: nothing found through
// a link is listed as a project or removed.
std::vector<std::string> real_subdirs(int dir) {
    std::vector<std::string> out;
    // A failed listing becomes an empty one, so an unreadable folder yields no names instead of an
    // error.
    for (auto& entry : list_dir(dir).value_or(std::vector<DirEntry>{}))
        if (entry.type == EntryType::Directory)
            out.push_back(std::move(entry.name));
    return out;
}

// The project folder in the older single-user place, found by handles.
std::optional<OpenItem> legacy_project(std::string_view subtitle_id, const fs::path& backend_root) {
    // The id becomes a path component below, so it has to pass the item id check first. An empty
    // backend_root means there is no older place to look in.
    if (!is_item_id(subtitle_id) || backend_root.empty())
        return std::nullopt;
    auto root = open_dir(backend_root);
    if (!root.ok())
        return std::nullopt;
    auto parent = open_below(root->get(), legacy_subtitles_folder);
    if (!parent)
        return std::nullopt;
    std::string id(subtitle_id);
    auto folder = open_below(parent->get(), id);
    if (!folder)
        return std::nullopt;
    // Both handles move into the result and stay open with it: removal works from the parent,
    // metadata from the folder. The path is only the readable form of the same place.
    return OpenItem{backend_root / legacy_subtitles_folder / id, std::move(*parent), id, std::move(*folder)};
}

// Walks the folders that really exist under the user folder, not the configured workspaces, so a
// project in a folder missing from the configuration is still found. When two workspaces hold the
// same id, the first in listing order wins.
std::optional<OpenItem> find_project(std::string_view user_id, std::string_view subtitle_id) {
    if (!is_item_id(subtitle_id))
        return std::nullopt;
    auto user_dir = open_user_dir(user_id, false);
    if (!user_dir.ok())
        return std::nullopt;
    for (const auto& entry : real_subdirs(user_dir->fd.get()))
        if (auto found = open_item_in(*user_dir, fs::path(entry) / subtitles_folder, std::string(subtitle_id)))
            return found;
    return std::nullopt;
}

// The user's tree takes precedence over the older place, which is not divided by user. A folder
// from the older place may come back without metadata.json, so a caller that needs that file has
// to check for it.
std::optional<OpenItem> locate_project(std::string_view user_id, std::string_view subtitle_id,
                                       const fs::path& backend_root) {
    if (auto found = find_project(user_id, subtitle_id))
        return found;
    return legacy_project(subtitle_id, backend_root);
}

// Removes the incomplete projects directly inside folder/subfolder, found
// from the folder open as parent.
void sweep_incomplete(int parent, const fs::path& folder_path, std::string_view subfolder, uint64_t& count) {
    auto subtitles = open_below(parent, subfolder);
    if (!subtitles)
        return;
    fs::path subtitles_path = folder_path / subfolder;
    for (const auto& name : real_subdirs(subtitles->get())) {
        auto project = open_below(subtitles->get(), name);
        fs::path folder = subtitles_path / name;
        // A folder goes only if it opens, has metadata.json, lacks subtitles.json and is not being
        // generated right now. One with neither file stays, and anything at all under the name
        // subtitles.json, even a folder, keeps it.
        if (!project || entry_type_at(project->get(), metadata_file) == EntryType::Missing ||
            entry_type_at(project->get(), subtitles_file) != EntryType::Missing || is_running_project(folder))
            continue;
        // A failed removal is logged and the loop goes on, so one stuck folder does not hold up
        // the others. Only successful removals are counted.
        if (auto removed = remove_tree_at(subtitles->get(), name); !removed.ok()) {
            log::warn("Failed to delete incomplete subtitle folder {}: {}", folder.string(), removed.error());
        } else {
            log::info("Deleted incomplete subtitle folder: {}", folder.string());
            ++count;
        }
    }
}

// Removes by name from the open parent, so the lookup and the removal act on the same parent
// folder even if its path has since been renamed.
Result<bool> remove_project(const OpenItem& project) {
    TRY_PREFIX("Failed to delete subtitle project: ", remove_tree_at(project.parent.get(), project.name));
    return true;
}

}  // namespace

// Keys appear in the answer in the order they are assigned here, so moving a line changes the
// output.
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
        // Null says the translations are unknown, while an empty array says there are none.
        out["translations"] = nullptr;
    }
    return out;
}

SubtitleProject subtitle_project_from_metadata(const nlohmann::json& metadata, const fs::path& folder) {
    SubtitleProject project;
    // Set before the shape check, so even metadata that is not an object gives a record with the
    // right path and the defaults elsewhere.
    project.subtitle_path = path_text(folder / subtitles_file);
    if (!metadata.is_object())
        return project;
    // A value that is not a string counts as absent: a subtitle_id of 5 gives an empty id, and a
    // null video_filename gives "Unknown".
    auto text = [&](std::string_view key) { return metadata_text(metadata, key); };
    project.id = text("subtitle_id").value_or("");
    project.name = text("video_filename").value_or("Unknown");
    if (auto created = text("created_at")) {
        // The date is the one written in the text, not converted to another zone:
        // 2025-03-05T23:30:00-05:00 shows as Mar 05, 2025, though it is already March 6 in UTC.
        // Text that does not parse, such as "yesterday", is shown unchanged.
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
        // With two entries of which one is malformed, 1 differs from 2 and translations stays
        // unset. An empty array compares 0 with 0 and gives an empty list.
        if (entries.size() == list->size())
            project.translations = std::move(entries);
    }
    return project;
}

std::vector<SubtitleProject> load_subtitle_projects(const fs::path& subtitles_dir) {
    std::vector<SubtitleProject> out;
    auto dir = open_storage_dir(subtitles_dir);
    if (!dir.ok())
        return out;
    for (const auto& name : real_subdirs(dir->fd.get())) {
        auto folder = open_below(dir->fd.get(), name);
        if (!folder)
            continue;
        // The id in the record comes from the metadata and not from the folder name, so a folder
        // whose metadata has no subtitle_id is listed with an empty id.
        if (auto metadata = subtitle_project_metadata(folder->get()))
            out.push_back(subtitle_project_from_metadata(*metadata, subtitles_dir / name));
    }
    return out;
}

Result<std::vector<SubtitleProject>> list_subtitle_projects(std::string_view user_id,
                                                            const std::optional<std::string>& workspace_id) {
    auto config = TRY(load_workspaces_config(user_id));
    std::vector<SubtitleProject> out;
    for (const auto& workspace : config.workspaces) {
        // The given id is only compared with configured ids and never made into a path, so
        // "../personal" matches nothing and the answer is an empty list, not an error.
        if (workspace_id && workspace.id != *workspace_id)
            continue;
        auto dir = workspace_subtitles_dir(user_id, workspace.id);
        // A workspace whose folder cannot be worked out is left out, and the others are still
        // listed.
        if (!dir.ok())
            continue;
        for (auto& project : load_subtitle_projects(*dir))
            out.push_back(std::move(project));
        if (workspace_id)
            break;
    }
    // Ids compare as text, byte by byte: "9" comes before "11", and empty ids come last. The
    // stable sort keeps projects with equal ids in the order they were read.
    std::stable_sort(out.begin(), out.end(),
                     [](const SubtitleProject& a, const SubtitleProject& b) { return a.id > b.id; });
    return out;
}

Result<fs::path> find_subtitle_project_dir(std::string_view user_id, std::string_view subtitle_id) {
    auto not_found = Error{fmt::format("Subtitle {} not found", subtitle_id)};
    // Asked first so that trouble with the user's storage is reported as such. find_project would
    // turn it into an empty result, and the caller would read "not found".
    TRY(user_storage_dir(user_id));
    if (auto found = find_project(user_id, subtitle_id))
        return found->path;
    return not_found;
}

std::optional<fs::path> locate_subtitle_project(std::string_view user_id, std::string_view subtitle_id,
                                                const fs::path& backend_root) {
    if (auto found = locate_project(user_id, subtitle_id, backend_root))
        return found->path;
    return std::nullopt;
}

// False means no such project was found in either place; an error means it was found but could not
// be removed.
Result<bool> delete_subtitle_project(std::string_view user_id, std::string_view subtitle_id,
                                     const fs::path& backend_root) {
    auto project = locate_project(user_id, subtitle_id, backend_root);
    if (!project)
        return false;
    return remove_project(*project);
}

Status update_subtitle_metadata(std::string_view user_id, std::string_view subtitle_id, const nlohmann::json& updates,
                                const fs::path& backend_root) {
    auto project = locate_project(user_id, subtitle_id, backend_root);
    // A project from the older place can lack metadata.json. It gets the same error as an unknown
    // id, and no metadata file is created for it.
    if (!project || entry_type_at(project->folder.get(), metadata_file) == EntryType::Missing)
        return Error{fmt::format("Subtitle metadata not found for ID: {}", subtitle_id)};
    return update_metadata_at(project->folder.get(), [&](nlohmann::json& metadata) -> Status {
        // Only "name" is taken, and it is stored as video_filename, the key listing reads; other
        // keys in updates are ignored. The check on metadata matters because indexing a JSON array
        // with a text key throws. The file is rewritten even when nothing changed.
        if (updates.is_object() && metadata.is_object())
            if (auto name = updates.find("name"); name != updates.end())
                metadata["video_filename"] = *name;
        return {};
    });
}

// Takes no user id: it covers each real folder directly below storage_base, whoever it belongs to.
uint64_t delete_incomplete_subtitle_projects(const fs::path& storage_base, const fs::path& backend_root) {
    uint64_t count = 0;
    // Held for the whole sweep: a generation cannot file a new project
    // between the check and the removal.
    auto lock = lock_running_projects();
    // If storage_base cannot be opened, this part is skipped and the older place is still swept.
    if (auto base = open_dir(storage_base); base.ok()) {
        for (const auto& top : real_subdirs(base->get())) {
            auto top_fd = open_below(base->get(), top);
            if (!top_fd)
                continue;
            // An older layout keeps Subtitles directly in the top folder, without a workspace
            // folder between.
            sweep_incomplete(top_fd->get(), storage_base / top, subtitles_folder, count);
            // The current layout: user folder, workspace folder, Subtitles.
            for (const auto& workspace : real_subdirs(top_fd->get()))
                if (auto workspace_fd = open_below(top_fd->get(), workspace))
                    sweep_incomplete(workspace_fd->get(), storage_base / top / workspace, subtitles_folder, count);
        }
    }
    if (!backend_root.empty())
        if (auto root = open_dir(backend_root); root.ok())
            sweep_incomplete(root->get(), backend_root, legacy_subtitles_folder, count);
    return count;
}

namespace {

Result<Json> list_subtitle_projects_body(CommandCall& call) {
    auto workspace_id = TRY(call.args.optional<std::string>("workspaceId"));
    auto user = TRY(require_active_user(call.state.user));
    // Any failure in listing returns before an answer is built, so the front end gets the whole
    // list or an error.
    Json out = Json::array();
    for (const auto& project : TRY(list_subtitle_projects(user, workspace_id)))
        out.push_back(subtitle_project_json(project));
    return out;
}

Result<Json> delete_subtitle_project_body(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("subtitleId"));
    auto user = TRY(require_active_user(call.state.user));
    // An unknown id reaches the front end as a plain false, not as an error.
    return Json(TRY(delete_subtitle_project(user, id, find_backend_root(LauncherContext::current()))));
}

Result<Json> update_subtitle_metadata_body(CommandCall& call) {
    auto id = TRY(call.args.required<std::string>("subtitleId"));
    auto updates = TRY(call.args.required<Json>("updates"));
    auto user = TRY(require_active_user(call.state.user));
    // The arguments arrive as Json, which keeps key order, while the update takes nlohmann::json,
    // so the value is converted first.
    nlohmann::json plain = updates;
    TRY(update_subtitle_metadata(user, id, plain, find_backend_root(LauncherContext::current())));
    return Json(nullptr);
}

// Needs neither arguments nor a signed-in user, since the sweep is not tied to one user.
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
