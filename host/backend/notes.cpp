#include "host/backend/notes.h"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "host/backend/launcher.h"
#include "host/core/atomic_file.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/active_user.h"
#include "host/storage/item_store.h"
#include "host/storage/storage_paths.h"
#include "host/storage/timestamp.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view note_file = "note.txt";
constexpr std::string_view default_audio_name = "audio.wav";
constexpr std::string_view legacy_notes_folder = "notes";

// The recording to copy, when it is a regular file the host made: inside
// the user's storage tree, with no link on the way leading out.
std::optional<fs::path> own_recording(std::string_view user_id, const std::string& audio_path) {
    fs::path source(audio_path);
    auto user_dir = user_storage_dir(user_id);
    if (!user_dir.ok() || !source.is_absolute() || !resolves_under(*user_dir, source))
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(source, ec)))
        return std::nullopt;
    return source;
}

// The copy keeps the recording's own name, unless that name is not text or
// would take the place of the note's own files.
std::string audio_copy_name(const fs::path& source) {
    std::string name = source.filename().string();
    if (!is_valid_utf8(name) || !is_safe_component(name) || name == note_file || name == metadata_file)
        return std::string(default_audio_name);
    return name;
}

std::optional<std::string> copy_recording(std::string_view user_id, const std::optional<std::string>& audio_path,
                                          const fs::path& folder) {
    if (!audio_path)
        return std::nullopt;
    auto source = own_recording(user_id, *audio_path);
    if (!source) {
        log::warn("Not copying a recording from outside the storage folder: {}", *audio_path);
        return std::nullopt;
    }
    fs::path target = folder / audio_copy_name(*source);
    if (auto copied = copy_regular_file_atomic(*source, target); !copied.ok()) {
        log::warn("Failed to copy the recording: {}", copied.error());
        return std::nullopt;
    }
    return path_text(target);
}

std::optional<Note> read_note(const fs::path& folder) {
    if (!is_real_dir(folder) || !is_real_file(folder / note_file))
        return std::nullopt;
    Note note;
    std::string name = folder.filename().string();
    note.id = is_valid_utf8(name) ? name : "";
    note.content = utf8_lossy(read_file(folder / note_file).value_or(""));
    if (!is_real_file(folder / metadata_file))
        return note;
    nlohmann::json metadata = read_metadata(folder);
    if (auto created = metadata_text(metadata, "created_at"))
        note.created = rfc3339_display_date_time(*created).value_or("");
    if (auto audio = metadata_text(metadata, "audio_path")) {
        std::error_code ec;
        if (fs::exists(fs::path(*audio), ec))
            note.audio_path = *audio;
    }
    if (auto model = metadata_text(metadata, "model"))
        note.model = *model;
    return note;
}

void collect_notes(const fs::path& notes_dir, std::vector<Note>& out) {
    std::error_code ec;
    for (fs::directory_iterator it(notes_dir, ec), end; !ec && it != end; it.increment(ec))
        if (auto note = read_note(it->path()))
            out.push_back(std::move(*note));
}

Status remove_note_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec)
        return Error{"Failed to delete note: " + ec.message()};
    return {};
}

}  // namespace

Json note_json(const Note& note) {
    Json out = Json::object();
    out["id"] = note.id;
    out["content"] = note.content;
    out["created"] = note.created;
    out["audioPath"] = note.audio_path ? Json(*note.audio_path) : Json(nullptr);
    out["model"] = note.model;
    return out;
}

Result<Note> save_note(std::string_view user_id, std::string_view content,
                       const std::optional<std::string>& audio_path, std::string_view model) {
    const std::string workspace = active_workspace_or_personal(user_id);
    auto notes_dir = TRY_PREFIX("Failed to create notes directory: ", voice_notes_dir(user_id, workspace));
    TRY_PREFIX("Failed to create notes directory: ", create_dirs(notes_dir));
    auto folder = TRY_PREFIX("Failed to create note directory: ", create_item_folder_in(notes_dir));
    TRY_PREFIX("Failed to save note: ", write_file_atomic(folder.path / note_file, content));

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Note note;
    note.id = folder.id;
    note.content = std::string(content);
    note.created = utc_display_date_time(now.tv_sec);
    note.audio_path = copy_recording(user_id, audio_path, folder.path);
    note.model = std::string(model);

    nlohmann::json metadata = nlohmann::json::object();
    metadata["note_id"] = note.id;
    metadata["content"] = note.content;
    metadata["created_at"] = rfc3339_utc(now);
    metadata["audio_path"] = note.audio_path ? nlohmann::json(*note.audio_path) : nlohmann::json(nullptr);
    metadata["model"] = note.model;
    metadata["workspace_id"] = workspace;
    // The note stands without it: it lists with the defaults.
    if (auto written = write_metadata(folder.path, metadata); !written.ok())
        log::warn("{}", written.error());
    return note;
}

Result<std::vector<Note>> list_notes(std::string_view user_id, const std::optional<std::string>& workspace_id) {
    auto config = TRY(load_workspaces_config(user_id));
    std::vector<Note> notes;
    for (const auto& workspace : config.workspaces) {
        if (workspace_id && workspace.id != *workspace_id)
            continue;
        if (auto dir = voice_notes_dir(user_id, workspace.id); dir.ok())
            collect_notes(*dir, notes);
        if (workspace_id)
            break;
    }
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.id > b.id; });
    return notes;
}

Status delete_note(std::string_view user_id, std::string_view note_id, const fs::path& backend_root) {
    TRY(check_component(note_id, "note id"));
    auto user_dir = TRY(user_storage_dir(user_id));
    std::error_code ec;
    for (fs::directory_iterator it(user_dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto notes_dir = kind_dir_in(user_dir, it->path().filename().string(), voice_notes_folder);
        if (!notes_dir.ok())
            continue;
        fs::path folder = *notes_dir / note_id;
        if (is_real_dir(folder) && has_entry(folder / metadata_file))
            return remove_note_folder(folder);
    }
    fs::path legacy = backend_root / legacy_notes_folder / note_id;
    if (is_real_dir(legacy) && resolves_under(backend_root / legacy_notes_folder, legacy))
        return remove_note_folder(legacy);
    return {};
}

namespace {

Result<Json> save_note_command(CommandCall& call) {
    auto content = TRY(call.args.required<std::string>("content"));
    auto audio_path = TRY(call.args.optional<std::string>("audioPath"));
    auto model = TRY(call.args.optional<std::string>("model"));
    auto user = TRY(require_active_user(call.state.user));
    return note_json(TRY(save_note(user, content, audio_path, model.value_or("base"))));
}

Result<Json> list_notes_command(CommandCall& call) {
    auto workspace = TRY(call.args.optional<std::string>("workspaceId"));
    auto user = TRY(require_active_user(call.state.user));
    Json out = Json::array();
    for (const auto& note : TRY(list_notes(user, workspace)))
        out.push_back(note_json(note));
    return out;
}

Result<Json> delete_note_command(CommandCall& call) {
    auto note_id = TRY(call.args.required<std::string>("noteId"));
    auto user = TRY(require_active_user(call.state.user));
    TRY(delete_note(user, note_id, find_backend_root(LauncherContext::current())));
    return Json(nullptr);
}

}  // namespace

void register_note_commands(CommandTable& table) {
    table.add("save_note", save_note_command);
    table.add("list_notes", list_notes_command);
    table.add("delete_note", delete_note_command);
}

}  // namespace qv
