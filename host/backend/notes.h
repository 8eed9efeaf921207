#pragma once
// Voice notes: a saved dictation's text, a copy of its recording and a
// metadata.json in a folder of its own, named by the note's id, inside a
// workspace's "Voice Notes" folder. The dictation's own recording beside
// the note folders is never moved or deleted here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"
#include "host/shell/command.h"

namespace qv {

struct Note {
    std::string id;       // Unix milliseconds when saved; also the folder's name
    std::string content;
    std::string created;  // "Mar 05, 2025 at 02:07 PM", empty when unknown
    std::optional<std::string> audio_path;
    std::string model = "base";
    bool operator==(const Note&) const = default;
};

// {"id","content","created","audioPath","model"}
Json note_json(const Note& note);

// Saves into the active workspace (or "personal" when the workspaces file
// cannot be read). The folder is always a new one, so two saves never share
// it. The recording is copied only when it is a file inside the user's own
// storage tree (the recorder's file); any other path gives a note without
// audio. Errors: "Failed to create notes directory: ", "Failed to create note
// directory: ", "Failed to save note: " with the cause.
Result<Note> save_note(std::string_view user_id, std::string_view content,
                       const std::optional<std::string>& audio_path, std::string_view model);

// The notes of one workspace (none when the file has no such workspace), or
// of all of them; newest first by id. Only real folders holding a regular
// note.txt count; links are passed over. Error: the workspaces file's.
Result<std::vector<Note>> list_notes(std::string_view user_id, const std::optional<std::string>& workspace_id);

// Removes the first note folder of that id (holding a metadata.json) in any
// workspace folder of the user, else the one in the older shared "notes"
// folder of the back-end root. Nothing found is no error. Errors: "Invalid
// note id: " for an id that is not one safe name, "Failed to delete note: ".
Status delete_note(std::string_view user_id, std::string_view note_id, const std::filesystem::path& backend_root);

void register_note_commands(CommandTable& table);

}  // namespace qv
