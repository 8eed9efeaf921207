/*
 * Saves, lists and deletes a user's voice notes and offers the three operations as commands. A
 * note is a folder with a text file, a metadata record and perhaps a copied recording. Saving
 * writes the text first, then the recording, then the metadata; only the text is essential, and
 * listing fills in defaults for the rest. Deleting searches the user's workspace folders and then
 * an older shared place. The commands read their arguments, then require an active user, and only
 * then touch the disk, which holds all state between calls.
 */
#include "host/backend/notes.h"

#include <fcntl.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "host/backend/launcher.h"
#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/dir_handle.h"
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

// Its presence as a regular file is what makes a folder a note for read_note; a folder without it
// is not listed.
constexpr std::string_view note_file = "note.txt";
constexpr std::string_view default_audio_name = "audio.wav";
constexpr std::string_view legacy_notes_folder = "notes";

// The recording to copy, opened when it is a regular file the host made:
// inside the user's storage folder, reached without any link.
std::optional<UniqueFd> open_own_recording(const StorageDir& user_dir, const std::string& audio_path) {
    // Resolves ".." by text alone before the containment check: "/s/user/../x.wav" becomes
    // "/s/x.wav", which is not under "/s/user". A relative path is refused, as it would depend on
    // the working directory.
    fs::path source = fs::path(audio_path).lexically_normal();
    if (!source.is_absolute() || !is_strictly_under(user_dir.path, source))
        return std::nullopt;
    // The type check and the open both go through this one handle, so they look into the same
    // folder even if the path is changed in between.
    auto folder = open_storage_dir(source.parent_path());
    std::string name = source.filename().string();
    if (!folder.ok() || entry_type_at(folder->fd.get(), name) != EntryType::Regular)
        return std::nullopt;
    // Non-blocking: a FIFO swapped in since is refused by the copy, not waited on.
    auto file = open_beneath(folder->fd.get(), name, O_RDONLY | O_NONBLOCK);
    if (!file.ok())
        return std::nullopt;
    return std::move(file).value();
}

// Gives the path of the copy, or nothing when there is no recording, it is refused or the copy
// fails. None of these stops the note from being saved.
std::optional<std::string> copy_recording(const StorageDir& user_dir, const std::optional<std::string>& audio_path,
                                          const fs::path& folder) {
    if (!audio_path)
        return std::nullopt;
    auto source = open_own_recording(user_dir, *audio_path);
    if (!source) {
        log::warn("Not copying a recording from outside the storage folder: {}", *audio_path);
        return std::nullopt;
    }
    // The predicate singles out note.txt, because a recording of that name would land on the text
    // saved just before.
    fs::path target = folder / item_copy_name(*audio_path, default_audio_name,
                                              [](std::string_view name) { return name == note_file; });
    // The copy reads the very file checked above, whatever the path names by now.
    const fs::path opened = "/proc/self/fd/" + std::to_string(source->get());
    if (auto copied = copy_regular_file_atomic(opened, target); !copied.ok()) {
        log::warn("Failed to copy the recording: {}", copied.error());
        return std::nullopt;
    }
    return path_text(target);
}

// Nothing is returned only if the folder cannot be opened or holds no text file. Other gaps leave
// the field at its default.
std::optional<Note> read_note(int notes_dir, const std::string& name) {
    auto folder = open_beneath(notes_dir, name);
    if (!folder.ok() || entry_type_at(folder->get(), note_file) != EntryType::Regular)
        return std::nullopt;
    Note note;
    // Text put into JSON has to be UTF-8: a folder name that is not gives an empty id, while bad
    // bytes in the content are replaced. A text that cannot be read gives an empty note, not an
    // absent one.
    note.id = is_valid_utf8(name) ? name : "";
    note.content = utf8_lossy(read_data_file_at(folder->get(), note_file, document_file_limit).value_or(""));
    nlohmann::json metadata = read_metadata_at(folder->get());
    if (auto created = metadata_text(metadata, "created_at"))
        note.created = rfc3339_display_date_time(*created).value_or("");
    if (auto audio = metadata_text(metadata, "audio_path")) {
        std::error_code ec;
        // A recording deleted since is left out, so the page is not given a path that leads
        // nowhere. The error code form keeps a failing lookup from throwing.
        if (fs::exists(fs::path(*audio), ec))
            note.audio_path = *audio;
    }
    if (auto model = metadata_text(metadata, "model"))
        note.model = *model;
    return note;
}

// Appends to out, so the notes of several workspaces can be gathered in one list. A folder that
// cannot be listed adds nothing.
void collect_notes(const StorageDir& notes_dir, std::vector<Note>& out) {
    for (const auto& entry : list_dir(notes_dir.fd.get()).value_or(std::vector<DirEntry>{}))
        if (entry.type == EntryType::Directory)
            if (auto note = read_note(notes_dir.fd.get(), entry.name))
                out.push_back(std::move(*note));
}

// The note folder in the older shared place beside the back end, removed
// through the handle of its parent.
Status delete_legacy_note(std::string_view note_id, const fs::path& backend_root) {
    // A missing root, notes folder or note counts as done; only a failed removal is an error. The
    // id must already have passed check_component.
    if (backend_root.empty())
        return {};
    auto root = open_dir(backend_root);
    if (!root.ok())
        return {};
    auto notes = open_beneath(root->get(), legacy_notes_folder);
    if (!notes.ok() || entry_type_at(notes->get(), note_id) != EntryType::Directory)
        return {};
    TRY_PREFIX("Failed to delete note: ", remove_tree_at(notes->get(), note_id));
    return {};
}

}  // namespace

Json note_json(const Note& note) {
    Json out = Json::object();
    out["id"] = note.id;
    out["content"] = note.content;
    out["created"] = note.created;
    // The key is written even without a recording, with null as its value.
    out["audioPath"] = note.audio_path ? Json(*note.audio_path) : Json(nullptr);
    out["model"] = note.model;
    return out;
}

Result<Note> save_note(std::string_view user_id, std::string_view content,
                       const std::optional<std::string>& audio_path, std::string_view model) {
    // Looked up once, so the folder the note goes into and the workspace_id in its metadata agree.
    const std::string workspace = active_workspace_or_personal(user_id);
    auto user_dir = TRY_PREFIX("Failed to create notes directory: ", open_user_dir(user_id, true));
    auto notes_dir =
        TRY_PREFIX("Failed to create notes directory: ", open_kind_dir(user_dir, workspace, voice_notes_folder, true));
    auto folder = TRY_PREFIX("Failed to create note directory: ", create_item_folder_in(notes_dir.path));
    auto opened = TRY_PREFIX("Failed to save note: ", open_beneath(notes_dir.fd.get(), folder.id));
    // Written before the recording and the metadata, because the note is listed only if this file
    // exists.
    TRY_PREFIX("Failed to save note: ", write_file_atomic_at(opened.get(), note_file, content));

    timespec now{};
    // One reading of the clock serves both the displayed time and created_at, so the two name the
    // same moment.
    clock_gettime(CLOCK_REALTIME, &now);
    Note note;
    note.id = folder.id;
    note.content = std::string(content);
    note.created = utc_display_date_time(now.tv_sec);
    // Holds the path of the copy, not the one passed in, and stays empty if nothing was copied.
    note.audio_path = copy_recording(user_dir, audio_path, folder.path);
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

// Fails only if the workspace configuration cannot be loaded. A missing user folder or an unknown
// workspace id gives an empty list.
Result<std::vector<Note>> list_notes(std::string_view user_id, const std::optional<std::string>& workspace_id) {
    auto config = TRY(load_workspaces_config(user_id));
    std::vector<Note> notes;
    auto user_dir = open_user_dir(user_id, false);
    // Without a user folder the loop runs over an empty list, so user_dir is not dereferenced when
    // it holds an error.
    for (const auto& workspace : user_dir.ok() ? config.workspaces : std::vector<Workspace>{}) {
        if (workspace_id && workspace.id != *workspace_id)
            continue;
        if (auto dir = open_kind_dir(*user_dir, workspace.id, voice_notes_folder, false); dir.ok())
            collect_notes(*dir, notes);
        if (workspace_id)
            break;
    }
    // Compares ids as text, descending, so "9" comes before "10". Notes with equal ids, such as
    // several empty ones, keep the order in which they were found.
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.id > b.id; });
    return notes;
}

Status delete_note(std::string_view user_id, std::string_view note_id, const fs::path& backend_root) {
    // The id becomes part of a path below, so it is checked before any folder is opened.
    TRY(check_component(note_id, "note id"));
    if (auto user_dir = open_user_dir(user_id, false); user_dir.ok()) {
        // Walks the folders on disk rather than the configured workspaces, so a note is also found
        // in a folder the configuration does not list.
        for (const auto& entry : list_dir(user_dir->fd.get()).value_or(std::vector<DirEntry>{})) {
            if (entry.type != EntryType::Directory)
                continue;
            auto note = open_item_in(*user_dir, fs::path(entry.name) / voice_notes_folder, std::string(note_id));
            if (!note)
                continue;
            // Ends the search at the first match; the older shared place is tried only when no
            // workspace holds the id.
            TRY_PREFIX("Failed to delete note: ", remove_tree_at(note->parent.get(), note->name));
            return {};
        }
    }
    return delete_legacy_note(note_id, backend_root);
}

namespace {

// Without a model the note is recorded under "base". An argument error is reported ahead of a
// missing user.
Result<Json> save_note_command(CommandCall& call) {
    auto content = TRY(call.args.required<std::string>("content"));
    auto audio_path = TRY(call.args.optional<std::string>("audioPath"));
    auto model = TRY(call.args.optional<std::string>("model"));
    auto user = TRY(require_active_user(call.state.user));
    return note_json(TRY(save_note(user, content, audio_path, model.value_or("base"))));
}

Result<Json> list_notes_command(CommandCall& call) {
    // Left out, it means the notes of all configured workspaces.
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
    // Also the answer when no note had this id, since delete_note treats that as success.
    return Json(nullptr);
}

}  // namespace

// The handlers are local to this file, so this table is the only way to reach them by name.
void register_note_commands(CommandTable& table) {
    table.add("save_note", save_note_command);
    table.add("list_notes", list_notes_command);
    table.add("delete_note", delete_note_command);
}

}  // namespace qv
