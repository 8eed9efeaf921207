#pragma once
// Library items: one folder per item, named by its id, holding the item's
// files and a free JSON object metadata.json. Readers are tolerant; writers
// replace the file atomically, and updates are load-change-save under the
// file's lock so concurrent updaters never lose each other's keys.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/core/result.h"
#include "host/core/unique_fd.h"
#include "host/shell/command.h"
#include "host/storage/storage_paths.h"

namespace qv {

enum class ItemKind { Transcription, DownloadedMedia, VoiceNote, SubtitleProject };

inline constexpr std::string_view metadata_file = "metadata.json";
// A subtitle project's timed lines.
inline constexpr std::string_view subtitles_file = "subtitles.json";

// "Transcriptions" (transcriptions and downloaded media), "Voice Notes" or
// "Subtitles".
std::string_view item_kind_folder(ItemKind kind);

// The kind's folder inside the workspace folder.
Result<std::filesystem::path> item_kind_dir(std::string_view user_id, std::string_view workspace_id, ItemKind kind);

struct ItemFolder {
    std::string id;
    std::filesystem::path path;
};

// Creates a new, empty item folder named by the current Unix milliseconds
// (the next free number when that name is taken), creating the kind's folder
// when missing. The folder is made exclusively: it is never an existing one,
// it is private to the user (0700), and no link on the way below the
// storage folder is followed.
Result<ItemFolder> create_item_folder(std::string_view user_id, std::string_view workspace_id, ItemKind kind);
Result<ItemFolder> create_item_folder_in(const std::filesystem::path& kind_dir);

// An item folder found by handles: the folder it lies in and the item
// folder itself, both reached from the user folder without any link, so
// updating or removing it never follows one swapped in since.
struct OpenItem {
    std::filesystem::path path;
    UniqueFd parent;
    std::string name;
    UniqueFd folder;
};

// The item folder parent/id below the user folder, when it holds
// metadata.json.
std::optional<OpenItem> open_item_in(const StorageDir& user_dir, const std::filesystem::path& parent,
                                     const std::string& id);

// The metadata of the finished subtitle project in the folder open as
// item_dir: it holds its segments file and a metadata.json that reads as
// JSON. Nothing else is a project to the subtitle list (a generation still
// running, or one that failed or was stopped, has no segments yet).
std::optional<nlohmann::json> subtitle_project_metadata(int item_dir);

// A file of one item, to be written in place: the item folder open by
// handles and the file's name there.
struct ItemFile {
    UniqueFd folder;
    std::string name;
};

// The file at path when it is <workspace>/<kind folder>/<item id>/<name>
// below the user folder (the storage folder spelled as configured or
// resolved), name passes name_ok, and what is there now is a regular file
// or nothing. The item folder is reached without any link. Errors: "path
// not allowed", or the system's text when the item folder cannot be opened.
Result<ItemFile> open_item_file(const StorageDir& user_dir, std::string_view path, std::string_view kind_folder,
                                bool (*name_ok)(std::string_view));

// Removes a folder create_item_folder made, with everything in it, so a job
// that failed or was stopped leaves nothing behind. Only a folder named by
// its item id is removed; a failure is only logged.
void discard_item_folder(const ItemFolder& item);

// The name a copy of the chosen file gets inside an item folder: the last
// component of its path, or fallback when that is no usable file name
// (empty, "." or "..", holding NUL, not valid UTF-8) or would take the
// place of metadata.json or another of the item's own files (own_file).
std::string item_copy_name(std::string_view source_path, std::string_view fallback,
                           const std::function<bool(std::string_view name)>& own_file);

// The folder's metadata as an object: empty when the file is missing,
// unreadable (a link, a FIFO, over the size cap), not JSON or not an object.
nlohmann::json read_metadata(const std::filesystem::path& item_folder);
nlohmann::json read_metadata_at(int item_dir);

// The text under key, when it is a text.
std::optional<std::string> metadata_text(const nlohmann::json& metadata, std::string_view key);

// Replaces metadata.json with the object (pretty, two-space, sorted keys,
// private to the user). The item folder is opened without links below the
// storage folder, and the change holds the file's lock against other
// threads and processes. Errors: "Failed to serialize metadata: ",
// "Failed to save metadata: ".
Status write_metadata(const std::filesystem::path& item_folder, const nlohmann::json& metadata);

// Reads and parses the whole file, hands the value (whatever its top level)
// to change, and writes it back when change succeeds. Errors: "Failed to
// read metadata: ", "Failed to parse metadata: ", change's own error (the
// file is left as it was), and those of write_metadata.
Status update_metadata(const std::filesystem::path& item_folder,
                       const std::function<Status(nlohmann::json&)>& change);
// The same in an item folder already open.
Status update_metadata_at(int item_dir, const std::function<Status(nlohmann::json&)>& change);

// Sets every key of patch (an object) in the metadata; a null top level
// becomes an object, any other non-object top level is refused and left.
Status merge_metadata(const std::filesystem::path& item_folder, const nlohmann::json& patch);

// Makes an object of a null top level; refuses any other non-object.
Status require_metadata_object(nlohmann::json& metadata);

struct TranslationEntry {
    std::string language_code;
    std::string language_name;
    std::string file_path;
    bool operator==(const TranslationEntry&) const = default;
};

// In command results: languageCode, languageName, filePath in that order.
Json translation_entry_json(const TranslationEntry& entry);

// The elements of `translations` that are objects holding the three keys as
// texts; others are dropped.
std::vector<TranslationEntry> read_translations(const nlohmann::json& metadata);

// Applies the merge rule to a metadata object in memory: drop objects with
// the same languageCode and append; create the list when missing; leave a
// value that is not a list alone.
void add_translation(nlohmann::json& metadata, const TranslationEntry& entry);

// Records a translation in the item's metadata.json. A missing or unparsable
// file, or a top level that is neither object nor null, is left untouched
// and answered as an error (callers may ignore it).
Status record_translation(const std::filesystem::path& item_folder, const TranslationEntry& entry);

}  // namespace qv
