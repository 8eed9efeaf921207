/*
 * Creates, finds, reads, changes and removes item folders and the metadata record inside each.
 * Paths are first turned into open directory descriptors, and files are then looked up relative to
 * those, so most path-taking functions only open the folder and pass it on. Changes to a record
 * run under a lock on its file, from the read to the write, which keeps several processes from
 * undoing each other's work. Plain reads treat an unusable record as absent or empty, while
 * changes report it as an error and leave the file alone.
 */
#include "host/storage/item_store.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/dir_handle.h"
#include "host/core/file_lock.h"
#include "host/core/log.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/shell/system_info.h"
#include "host/storage/storage_paths.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Item ids are decimal text; a clash moves on to the next number.
std::string next_id(const std::string& id) {
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    // The whole text must be a number that fits 64 bits: "1700000000000" gives "1700000000001",
    // while "12x" or an empty id restarts at "1".
    if (ec != std::errc() || end != id.data() + id.size())
        return "1";
    return std::to_string(value + 1);
}

// The caller must already hold the lock on this folder's metadata file, unless no one else can
// reach the folder.
Status write_metadata_unlocked(int item_dir, const nlohmann::json& metadata) {
    std::string text;
    // dump throws on text that is not valid UTF-8. Serializing before the write means such a
    // failure leaves the stored record as it was.
    try {
        text = metadata.dump(2);
    } catch (const std::exception& e) {
        return Error{std::string("Failed to serialize metadata: ") + e.what()};
    }
    TRY_PREFIX("Failed to save metadata: ", write_file_atomic_at(item_dir, metadata_file, text, 0600));
    return {};
}

// A new folder named by the clock (the next free number when taken) inside
// the kind folder open as kind_dir. mkdir fails on any existing entry, so two
// creators never share one folder.
Result<ItemFolder> make_item_folder(const StorageDir& kind_dir) {
    auto id = unix_millis_text();
    // Only a taken name leads to another try; any other mkdirat error ends the search at once.
    // After 10000 taken numbers in a row the caller gets the "exists" error.
    for (int attempt = 0; attempt < 10000; ++attempt, id = next_id(id)) {
        if (::mkdirat(kind_dir.fd.get(), id.c_str(), 0700) == 0)
            return ItemFolder{id, kind_dir.path / id};
        if (errno != EEXIST)
            return Error{std::strerror(errno)};
    }
    return Error{std::strerror(EEXIST)};
}

}  // namespace

std::string_view item_kind_folder(ItemKind kind) {
    switch (kind) {
    case ItemKind::VoiceNote:
        return voice_notes_folder;
    case ItemKind::SubtitleProject:
        return subtitles_folder;
    default:
        return transcriptions_folder;
    }
}

Result<fs::path> item_kind_dir(std::string_view user_id, std::string_view workspace_id, ItemKind kind) {
    return kind_dir_in(TRY(user_storage_dir(user_id)), workspace_id, item_kind_folder(kind));
}

// The user folder is opened first, the kind folder through it, and the item is made through that
// last descriptor, so no step looks the whole path up again.
Result<ItemFolder> create_item_folder(std::string_view user_id, std::string_view workspace_id, ItemKind kind) {
    auto user_dir = TRY(open_user_dir(user_id, true));
    return make_item_folder(TRY(open_kind_dir(user_dir, workspace_id, item_kind_folder(kind), true)));
}

Result<ItemFolder> create_item_folder_in(const fs::path& kind_dir) {
    TRY(create_dirs(kind_dir));
    return make_item_folder(TRY(open_storage_dir(kind_dir)));
}

// The parent is relative to the user folder. An item counts as present when its metadata entry
// exists in whatever form, even as a link or FIFO; whether it can be read is left to later calls.
// A folder without that entry gives nothing, just like one that cannot be opened.
std::optional<OpenItem> open_item_in(const StorageDir& user_dir, const fs::path& parent, const std::string& id) {
    auto parent_fd = open_beneath(user_dir.fd.get(), parent);
    if (!parent_fd.ok())
        return std::nullopt;
    auto folder = open_beneath(parent_fd->get(), id);
    if (!folder.ok() || entry_type_at(folder->get(), metadata_file) == EntryType::Missing)
        return std::nullopt;
    return OpenItem{(user_dir.path / parent / id).lexically_normal(), std::move(parent_fd).value(), id,
                    std::move(folder).value()};
}

// A project needs a regular subtitles file and a readable, valid UTF-8 record. Any valid JSON
// value is returned, not just an object, so callers must check its type.
std::optional<nlohmann::json> subtitle_project_metadata(int item_dir) {
    if (entry_type_at(item_dir, subtitles_file) != EntryType::Regular)
        return std::nullopt;
    auto bytes = read_data_file_at(item_dir, metadata_file, record_file_limit);
    if (!bytes.ok() || !is_valid_utf8(*bytes))
        return std::nullopt;
    // With exceptions turned off, broken JSON comes back as a discarded value.
    auto metadata = nlohmann::json::parse(*bytes, nullptr, false);
    if (metadata.is_discarded())
        return std::nullopt;
    return metadata;
}

// Accepts only paths of the form workspace, kind, item id, file below the user folder, such as
// "a/Subtitles/1700000000003/subtitles.json" for the kind folder "Subtitles". The result is the
// open item folder plus the file name; the file itself is not opened yet.
Result<ItemFile> open_item_file(const StorageDir& user_dir, std::string_view path, std::string_view kind_folder,
                                bool (*name_ok)(std::string_view)) {
    const Error not_allowed{"path not allowed"};
    // A NUL byte would end the path early in system calls, so the checked text and the used text
    // would differ.
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return not_allowed;
    // Folds ".." without touching the disk: "/u/a/../b" becomes "/u/b", so the parts checked below
    // are those that remain.
    fs::path wanted = fs::path(std::string(path)).lexically_normal();
    // Gives the path relative to top, or nothing when it is unrelated, leads outside through ".."
    // or is top itself.
    auto below = [&](const fs::path& top) -> std::optional<fs::path> {
        auto relative = wanted.lexically_relative(top.lexically_normal());
        if (relative.empty() || *relative.begin() == ".." || relative == ".")
            return std::nullopt;
        return relative;
    };
    auto relative = below(user_dir.path);
    if (!relative) {
        // The caller may have spelled the user folder with its links resolved, so the comparison
        // is repeated against the canonical form.
        std::error_code ec;
        if (auto canonical = fs::canonical(user_dir.path, ec); !ec)
            relative = below(canonical);
    }
    std::vector<std::string> parts;
    if (relative)
        for (const auto& part : *relative)
            parts.push_back(part.string());
    // The count is tested first, which also protects the indexing after it and rejects a path
    // outside the user folder, for which the list is empty.
    if (parts.size() != 4 || !is_safe_component(parts[0]) || parts[1] != kind_folder || !is_item_id(parts[2]) ||
        !is_safe_component(parts[3]) || !name_ok(parts[3]))
        return not_allowed;
    auto folder = TRY(open_beneath(user_dir.fd.get(), fs::path(parts[0]) / parts[1] / parts[2]));
    // A missing file is accepted, so a caller may go on to create it. Links, FIFOs and directories
    // are refused.
    auto existing = entry_type_at(folder.get(), parts[3]);
    if (existing != EntryType::Missing && existing != EntryType::Regular)
        return not_allowed;
    return ItemFile{std::move(folder), parts[3]};
}

// Removes the folder only if the id is well formed and is also the last part of the path, so an
// empty or mismatched pair deletes nothing. A failed removal is logged and not returned.
void discard_item_folder(const ItemFolder& item) {
    if (!is_item_id(item.id) || item.path.filename() != item.id)
        return;
    // Links on the way and inside are never followed.
    if (auto removed = remove_storage_dir(item.path); !removed.ok())
        log::warn("Failed to remove the item folder {}: {}", item.path.string(), removed.error());
}

std::string item_copy_name(std::string_view source_path, std::string_view fallback,
                           const std::function<bool(std::string_view)>& own_file) {
    std::string name = last_path_component(source_path);
    // The explicit length 2 keeps the NUL in the search set; as a plain literal it would end after
    // the slash. The metadata name is refused so that a copied file cannot replace the item's
    // record, and own_file, which may be empty, reserves further names.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        !is_valid_utf8(name) || name == metadata_file || (own_file && own_file(name)))
        return std::string(fallback);
    return name;
}

nlohmann::json read_metadata(const fs::path& item_folder) {
    auto folder = open_storage_dir(item_folder);
    return folder.ok() ? read_metadata_at(folder->fd.get()) : nlohmann::json::object();
}

// Takes no lock and hides read errors behind an empty object, so the result must not be changed
// and written back. update_metadata_at exists for that.
nlohmann::json read_metadata_at(int item_dir) {
    auto text = read_data_file_at(item_dir, metadata_file, record_file_limit);
    if (!text.ok())
        return nlohmann::json::object();
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    // A discarded parse result is not an object either, so this one test covers broken JSON as
    // well as arrays, numbers and null.
    if (!doc.is_object())
        return nlohmann::json::object();
    return doc;
}

// An empty string counts as present; a missing key or a value of another type, such as the number
// 5, gives nothing.
std::optional<std::string> metadata_text(const nlohmann::json& metadata, std::string_view key) {
    if (!metadata.is_object())
        return std::nullopt;
    auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Replaces the record as a whole: keys absent from the given metadata are lost. To keep the
// others, use update_metadata or merge_metadata.
Status write_metadata(const fs::path& item_folder, const nlohmann::json& metadata) {
    auto folder = TRY_PREFIX("Failed to save metadata: ", open_storage_dir(item_folder));
    auto lock = FileLock::acquire(folder.fd.get(), metadata_file);
    return write_metadata_unlocked(folder.fd.get(), metadata);
}

Status update_metadata(const fs::path& item_folder, const std::function<Status(nlohmann::json&)>& change) {
    auto folder = TRY_PREFIX("Failed to read metadata: ", open_storage_dir(item_folder));
    return update_metadata_at(folder.fd.get(), change);
}

// The lock spans read, change and write; released in between, another process could write a change
// that this one would then overwrite. A missing or unparsable record is an error, so damaged data
// is never replaced by a fresh object.
Status update_metadata_at(int item_dir, const std::function<Status(nlohmann::json&)>& change) {
    auto lock = FileLock::acquire(item_dir, metadata_file);
    auto text = TRY_PREFIX("Failed to read metadata: ", read_data_file_at(item_dir, metadata_file, record_file_limit));
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return Error{std::string("Failed to parse metadata: ") + e.what()};
    }
    // The callback edits the parsed copy, and when it returns an error the function leaves before
    // anything is written.
    TRY(change(doc));
    return write_metadata_unlocked(item_dir, doc);
}

// Turns null into an empty object and rejects other non-objects, because setting a key on an array
// or a string would throw.
Status require_metadata_object(nlohmann::json& metadata) {
    if (metadata.is_null())
        metadata = nlohmann::json::object();
    if (!metadata.is_object())
        return Error{"Metadata is not a JSON object"};
    return {};
}

// The merge is shallow: a patch of {"tags":["t1"]} replaces the whole tag list, and a null value
// is stored as null instead of removing the key. A patch that is not an object changes nothing.
Status merge_metadata(const fs::path& item_folder, const nlohmann::json& patch) {
    return update_metadata(item_folder, [&](nlohmann::json& doc) -> Status {
        TRY(require_metadata_object(doc));
        if (patch.is_object())
            for (const auto& [key, value] : patch.items())
                doc[key] = value;
        return {};
    });
}

Json translation_entry_json(const TranslationEntry& entry) {
    Json out = Json::object();
    out["languageCode"] = entry.language_code;
    out["languageName"] = entry.language_name;
    out["filePath"] = entry.file_path;
    return out;
}

std::vector<TranslationEntry> read_translations(const nlohmann::json& metadata) {
    std::vector<TranslationEntry> out;
    if (!metadata.is_object())
        return out;
    auto list = metadata.find("translations");
    if (list == metadata.end() || !list->is_array())
        return out;
    // An element lacking any of the three texts is skipped, as is one that is not an object, for
    // which metadata_text finds nothing.
    for (const auto& element : *list) {
        auto code = metadata_text(element, "languageCode");
        auto name = metadata_text(element, "languageName");
        auto path = metadata_text(element, "filePath");
        if (code && name && path)
            out.push_back(TranslationEntry{*code, *name, *path});
    }
    return out;
}

// Keeps one entry per language with the newest last: adding "de" to entries for "de" and "fr"
// leaves "fr", then the new "de". If "translations" exists but is not an array, it is left as it
// is and the entry is not added.
void add_translation(nlohmann::json& metadata, const TranslationEntry& entry) {
    nlohmann::json record = {
        {"filePath", entry.file_path}, {"languageCode", entry.language_code}, {"languageName", entry.language_name}};
    auto list = metadata.find("translations");
    if (list == metadata.end()) {
        metadata["translations"] = nlohmann::json::array({std::move(record)});
        return;
    }
    if (!list->is_array())
        return;
    nlohmann::json kept = nlohmann::json::array();
    // An element without a language code compares as different and is kept. The kept elements are
    // moved out, so the old list is no longer usable until it is replaced below.
    for (auto& element : *list)
        if (metadata_text(element, "languageCode") != entry.language_code)
            kept.push_back(std::move(element));
    kept.push_back(std::move(record));
    *list = std::move(kept);
}

// The object check has to come before add_translation, which sets a key on the document.
Status record_translation(const fs::path& item_folder, const TranslationEntry& entry) {
    return update_metadata(item_folder, [&](nlohmann::json& doc) -> Status {
        TRY(require_metadata_object(doc));
        add_translation(doc, entry);
        return {};
    });
}

}  // namespace qv
