/*
 * Keeps each user's list of workspaces and the active one in a JSON file inside the user's folder,
 * together with the folders that hold each workspace's items. Public calls open the user folder,
 * take the lock on the config file and then load; load_at creates or repairs the config as needed,
 * so even a read may write. Changes go through update_config, which saves only when the change
 * succeeds. Folder work comes before the matching edit of the list, so a failure there leaves the
 * saved list without that edit.
 */
#include "host/storage/workspaces.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/dir_handle.h"
#include "host/core/file_lock.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/storage/storage_paths.h"
#include "host/storage/timestamp.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Words the found value for a type error: scalars are quoted with their value, containers only
// named. An id of 5 ends up as "invalid type: integer `5`, expected a string".
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.dump());
    case nlohmann::json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
        return fmt::format("string {}", value.dump());
    case nlohmann::json::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

Error invalid_type(const nlohmann::json& value, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

// A missing key and a wrong type give different errors. Null counts as a wrong type here, and an
// empty string is accepted.
Result<std::string> required_text(const nlohmann::json& record, std::string_view key) {
    auto it = record.find(key);
    if (it == record.end())
        return Error{fmt::format("missing field `{}`", key)};
    if (!it->is_string())
        return invalid_type(*it, "a string");
    return it->get<std::string>();
}

Result<Workspace> parse_workspace(const nlohmann::json& record) {
    if (!record.is_object())
        return invalid_type(record, "struct Workspace");
    Workspace workspace;
    workspace.id = TRY(required_text(record, "id"));
    workspace.name = TRY(required_text(record, "name"));
    workspace.color = TRY(required_text(record, "color"));
    workspace.created_at = TRY(required_text(record, "createdAt"));
    // The one optional field: absent or null leaves the value Workspace starts with, while any
    // other non-boolean fails the record.
    if (auto it = record.find("isDefault"); it != record.end() && !it->is_null()) {
        if (!it->is_boolean())
            return invalid_type(*it, "a boolean");
        workspace.is_default = it->get<bool>();
    }
    return workspace;
}

// The user folder, created on first use; never reached through a link.
Result<StorageDir> open_user(std::string_view user_id) {
    // The id becomes a folder name, so it is checked before anything is opened or created.
    TRY(check_component(user_id, "user id"));
    return TRY_PREFIX("Failed to create user directory: ", open_user_dir(user_id, true));
}

// Writes the whole config as given, without repairs; the caller must hold the lock. The text is
// complete before the file is touched, so a serialization error leaves the old file in place.
Status save_at(const StorageDir& user_dir, const WorkspacesConfig& config) {
    std::string text;
    try {
        text = workspaces_config_json(config).dump(2);
    } catch (const std::exception& e) {
        return Error{std::string("Failed to serialize workspaces config: ") + e.what()};
    }
    // The atomic write replaces the file as a whole, and mode 0600 limits it to its owner.
    TRY_PREFIX("Failed to save workspaces config: ",
               write_file_atomic_at(user_dir.fd.get(), workspaces_file, text, 0600));
    return {};
}

// Load with repairs; the caller holds the file's lock.
Result<WorkspacesConfig> load_at(const StorageDir& user_dir) {
    int fd = user_dir.fd.get();
    // First use. The folders are made before the config is saved, so if that fails there is still
    // no file and the next load starts here again.
    if (entry_type_at(fd, workspaces_file) == EntryType::Missing) {
        WorkspacesConfig config;
        config.workspaces.push_back(default_workspace());
        config.active_workspace_id = std::string(default_workspace_id);
        TRY(ensure_kind_dirs(user_dir, default_workspace_id));
        TRY(save_at(user_dir, config));
        return config;
    }
    auto text = TRY_PREFIX("Failed to read workspaces config: ", read_data_file_at(fd, workspaces_file, record_file_limit));
    // An unreadable or malformed file is returned as an error and not replaced by defaults, so its
    // contents stay on disk.
    auto config = TRY_PREFIX("Failed to parse workspaces config: ", parse_workspaces_config(text));

    bool changed = false;
    std::string user = path_text(user_dir.path.filename());
    // This repair must come before the active check below, which relies on list.front() existing.
    if (config.workspaces.empty()) {
        log::warn("Workspace config had no workspaces for user {}, restoring default workspace", user);
        config.workspaces.push_back(default_workspace());
        config.active_workspace_id = std::string(default_workspace_id);
        changed = true;
    }
    auto& list = config.workspaces;
    auto named = [&](const Workspace& w) { return w.id == config.active_workspace_id; };
    // An active id that no record carries moves to the first record marked default, or else to the
    // first record. With records "a" and "b", neither marked default, and active "gone", the
    // result is "a".
    if (std::none_of(list.begin(), list.end(), named)) {
        auto fallback = std::find_if(list.begin(), list.end(), [](const Workspace& w) { return w.is_default; });
        std::string replacement = fallback != list.end() ? fallback->id : list.front().id;
        log::warn("Workspace config had invalid active workspace '{}' for user {}, resetting to '{}'",
                  config.active_workspace_id, user, replacement);
        config.active_workspace_id = replacement;
        changed = true;
    }
    // Ids from a hand-edited file that are not safe components, or folders
    // that are links, are left alone; the others get their item-kind
    // folders back.
    for (const auto& workspace : list)
        (void)ensure_kind_dirs(user_dir, workspace.id);
    // Only a repair is written back, so an ordinary load leaves the file as it was.
    if (changed)
        TRY(save_at(user_dir, config));
    return config;
}

// Runs change over the loaded config under the file's lock; a change that
// answers a value has its config saved first.
template <class T>
Result<T> update_config(std::string_view user_id,
                        const std::function<Result<T>(WorkspacesConfig&, const StorageDir&)>& change) {
    // The lock is taken relative to the open user folder, so the folder comes first. It is held
    // from the load to the save, so another holder of the lock cannot write in between and have
    // its change overwritten.
    auto user_dir = TRY(open_user(user_id));
    auto lock = FileLock::acquire(user_dir.fd.get(), workspaces_file);
    auto config = TRY(load_at(user_dir));
    // An error from change returns here, before the save. Edits already made to config are dropped
    // with it, though repairs saved by load_at remain.
    auto answer = TRY(change(config, user_dir));
    TRY(save_at(user_dir, config));
    return answer;
}

// The workspace folder must be a folder of the user's own, not a link.
Status check_own_folder(const StorageDir& user_dir, std::string_view workspace_id) {
    TRY(check_component(workspace_id, "workspace id"));
    // Only a link is refused. A missing entry passes, which create_workspace needs for a folder it
    // has yet to make.
    if (entry_type_at(user_dir.fd.get(), workspace_id) == EntryType::Link)
        return path_not_allowed(user_dir.path.filename() / std::string(workspace_id));
    return {};
}

// The pointer goes into config.workspaces and is valid only until that vector grows or shrinks.
Result<Workspace*> find_usable(WorkspacesConfig& config, std::string_view workspace_id) {
    auto it = std::find_if(config.workspaces.begin(), config.workspaces.end(),
                           [&](const Workspace& w) { return w.id == workspace_id; });
    if (it == config.workspaces.end())
        return Error{"Workspace not found"};
    // Being listed is not enough, since a hand-edited file can list an id that is no valid folder
    // name. An unlisted id has already been answered with "Workspace not found".
    TRY(check_component(workspace_id, "workspace id"));
    return &*it;
}

Status check_name(std::string_view name) {
    // Trimming serves only this test; callers store the name as it was typed, outer spaces
    // included.
    if (trim_unicode_whitespace(utf8_lossy(name)).empty())
        return Error{"Workspace name cannot be empty"};
    return {};
}

}  // namespace

Workspace default_workspace() {
    return Workspace{std::string(default_workspace_id), "Personal", "#6366F1", rfc3339_utc_now(), true};
}

// The keys must match those read by parse_workspace, because this same form is written to the
// config file.
Json workspace_json(const Workspace& workspace) {
    Json out = Json::object();
    out["id"] = workspace.id;
    out["name"] = workspace.name;
    out["color"] = workspace.color;
    out["createdAt"] = workspace.created_at;
    out["isDefault"] = workspace.is_default;
    return out;
}

Json workspaces_config_json(const WorkspacesConfig& config) {
    Json list = Json::array();
    for (const auto& workspace : config.workspaces)
        list.push_back(workspace_json(workspace));
    Json out = Json::object();
    out["workspaces"] = std::move(list);
    out["activeWorkspaceId"] = config.active_workspace_id;
    return out;
}

// Strict about the fields it knows: one bad record fails the whole config. Unknown keys are
// ignored, and they disappear at the next save because the file is rebuilt from the parsed fields.
// Whether the active id is listed is left to load_at.
Result<WorkspacesConfig> parse_workspaces_config(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        std::string message = e.what();
        // Drop the library's "[json.exception.parse_error.N] " tag.
        if (auto end = message.find("] "); message.starts_with("[json.exception") && end != std::string::npos)
            message.erase(0, end + 2);
        return Error{message};
    }
    if (!doc.is_object())
        return invalid_type(doc, "struct WorkspacesConfig");
    WorkspacesConfig config;
    auto list = doc.find("workspaces");
    if (list == doc.end())
        return Error{"missing field `workspaces`"};
    if (!list->is_array())
        return invalid_type(*list, "a sequence");
    for (const auto& record : *list)
        config.workspaces.push_back(TRY(parse_workspace(record)));
    config.active_workspace_id = TRY(required_text(doc, "activeWorkspaceId"));
    return config;
}

// Takes the lock although it looks like a read, because load_at may create or repair the file.
Result<WorkspacesConfig> load_workspaces_config(std::string_view user_id) {
    auto user_dir = TRY(open_user(user_id));
    auto lock = FileLock::acquire(user_dir.fd.get(), workspaces_file);
    return load_at(user_dir);
}

Status save_workspaces_config(std::string_view user_id, const WorkspacesConfig& config) {
    auto user_dir = TRY(open_user(user_id));
    auto lock = FileLock::acquire(user_dir.fd.get(), workspaces_file);
    return save_at(user_dir, config);
}

// Answers with an id in every case: any failure gives the default workspace instead of an error.
std::string active_workspace_or_personal(std::string_view user_id) {
    auto config = load_workspaces_config(user_id);
    auto user_dir = user_storage_dir(user_id);
    if (!config.ok() || !user_dir.ok())
        return std::string(default_workspace_id);
    const auto& active = config->active_workspace_id;
    // All three kinds of folder must be usable; a single failure is enough to fall back.
    for (auto kind : {transcriptions_folder, voice_notes_folder, subtitles_folder})
        if (!kind_dir_in(*user_dir, active, kind).ok())
            return std::string(default_workspace_id);
    return active;
}

// Makes a folder name from a display name: letters and numbers of any script are kept in lower
// case, and every other code point becomes an underscore. "My Team 2" gives "my_team_2" and "../x"
// gives "___x", so no separator or dot gets through. Different names can give the same id;
// create_workspace resolves that.
std::string workspace_id_from_name(std::string_view name) {
    auto lower = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    lower.toLower(icu::Locale::getRoot());
    std::string out;
    for (int32_t i = 0; i < lower.length();) {
        UChar32 c = lower.char32At(i);
        // Steps by whole code points, so a character stored as a surrogate pair, such as an emoji,
        // gives one underscore and not two.
        i += U16_LENGTH(c);
        bool keep = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
        if (keep)
            icu::UnicodeString(c).toUTF8String(out);
        else
            out += '_';
    }
    return out;
}

bool is_workspace_color(std::string_view color) {
    // The length test comes first and guards the index and the iterator on an empty string.
    // "#6366F1" and lower-case digits pass; the short form "#fff" does not.
    return color.size() == 7 && color[0] == '#' &&
           std::all_of(color.begin() + 1, color.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<std::vector<Workspace>> list_workspaces(std::string_view user_id) {
    // Holds at least one workspace, since loading restores the default into an empty list.
    return TRY(load_workspaces_config(user_id)).workspaces;
}

Result<Workspace> create_workspace(std::string_view user_id, std::string_view name, std::string_view color) {
    // Name and color are checked before update_config, so bad input neither creates the user
    // folder nor takes the lock.
    TRY(check_name(name));
    if (!is_workspace_color(color))
        return Error{fmt::format("Invalid workspace color: {} (expected #RRGGBB)", color)};
    return update_config<Workspace>(user_id, [&](WorkspacesConfig& config, const StorageDir& user_dir) -> Result<Workspace> {
        auto taken = [&](const std::string& id) {
            return std::any_of(config.workspaces.begin(), config.workspaces.end(),
                               [&](const Workspace& w) { return w.id == id; });
        };
        auto base = workspace_id_from_name(name);
        auto id = base;
        // Appends the first free number: with "notes" and "notes_1" taken, the next is "notes_2".
        // The length check follows, so the suffix counts toward the limit, which is in bytes.
        for (unsigned n = 1; taken(id); ++n)
            id = fmt::format("{}_{}", base, n);
        // The id names the workspace's folder: more than the file system
        // takes in one name (86 letters of CJK already) cannot be made.
        if (id.size() > NAME_MAX)
            return Error{"Workspace name is too long. Please use a shorter name."};
        TRY(check_own_folder(user_dir, id));
        Workspace workspace{id, std::string(name), std::string(color), rfc3339_utc_now(), false};
        // The record is added only once the folders exist, so a failure here does not list a
        // workspace without them.
        TRY(ensure_kind_dirs(user_dir, id));
        config.workspaces.push_back(workspace);
        return workspace;
    });
}

Status delete_workspace(std::string_view user_id, std::string_view workspace_id) {
    auto done = update_config<bool>(user_id, [&](WorkspacesConfig& config, const StorageDir& user_dir) -> Result<bool> {
        auto* workspace = TRY(find_usable(config, workspace_id));
        if (workspace->is_default)
            return Error{"Cannot delete the default workspace"};
        // A workspace folder that is a link is never emptied through it;
        // below it, every folder is opened without following links.
        if (!check_own_folder(user_dir, workspace->id).ok())
            return Error{"Failed to delete workspace directory: path not allowed"};
        // The folder goes before the record. If removal fails, the config is not saved and the
        // workspace stays listed, so the delete can be tried again, though some of its files may
        // already be gone.
        TRY_PREFIX("Failed to delete workspace directory: ", remove_tree_at(user_dir.fd.get(), workspace->id));
        bool was_active = config.active_workspace_id == workspace_id;
        // Removes every record with this id, duplicates included, and ends the use of the
        // workspace pointer.
        std::erase_if(config.workspaces, [&](const Workspace& w) { return w.id == workspace_id; });
        if (was_active)
            config.active_workspace_id = std::string(default_workspace_id);
        return true;
    });
    // The bool exists only because update_config needs a value to answer; success or the error is
    // all that is passed on.
    if (!done.ok())
        return std::move(done).take_error();
    return {};
}

// Changes only the display name. The id and its folder stay, so "Work" renamed to "Team" still
// lives in "work", and stored references to the id keep working.
Result<Workspace> rename_workspace(std::string_view user_id, std::string_view workspace_id, std::string_view new_name) {
    TRY(check_name(new_name));
    return update_config<Workspace>(user_id, [&](WorkspacesConfig& config, const StorageDir&) -> Result<Workspace> {
        auto* workspace = TRY(find_usable(config, workspace_id));
        workspace->name = std::string(new_name);
        return *workspace;
    });
}

Result<std::string> get_active_workspace(std::string_view user_id) {
    // Loading has already made sure that this id belongs to a listed workspace.
    return TRY(load_workspaces_config(user_id)).active_workspace_id;
}

Status set_active_workspace(std::string_view user_id, std::string_view workspace_id) {
    auto done = update_config<bool>(user_id, [&](WorkspacesConfig& config, const StorageDir& user_dir) -> Result<bool> {
        // Used only for its checks; the returned pointer is not needed.
        TRY(find_usable(config, workspace_id));
        // New items go into the active workspace: it must hold them inside the user folder.
        TRY(check_own_folder(user_dir, workspace_id));
        config.active_workspace_id = std::string(workspace_id);
        return true;
    });
    if (!done.ok())
        return std::move(done).take_error();
    return {};
}

}  // namespace qv
