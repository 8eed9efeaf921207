#include "host/storage/item_store.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

#include "host/core/atomic_file.h"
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
    if (ec != std::errc() || end != id.data() + id.size())
        return "1";
    return std::to_string(value + 1);
}

Status write_metadata_unlocked(const fs::path& file, const nlohmann::json& metadata) {
    std::string text;
    try {
        text = metadata.dump(2);
    } catch (const std::exception& e) {
        return Error{std::string("Failed to serialize metadata: ") + e.what()};
    }
    TRY_PREFIX("Failed to save metadata: ", write_file_atomic(file, text));
    return {};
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

Result<ItemFolder> create_item_folder(std::string_view user_id, std::string_view workspace_id, ItemKind kind) {
    return create_item_folder_in(TRY(item_kind_dir(user_id, workspace_id, kind)));
}

Result<ItemFolder> create_item_folder_in(const fs::path& kind_dir) {
    TRY(create_dirs(kind_dir));
    auto id = unix_millis_text();
    // mkdir fails on any existing entry, so two creators never share one folder.
    for (int attempt = 0; attempt < 10000; ++attempt, id = next_id(id)) {
        auto folder = kind_dir / id;
        if (::mkdir(folder.c_str(), 0755) == 0)
            return ItemFolder{id, folder};
        if (errno != EEXIST)
            return Error{std::strerror(errno)};
    }
    return Error{std::strerror(EEXIST)};
}

void discard_item_folder(const ItemFolder& item) {
    if (!is_item_id(item.id) || item.path.filename() != item.id)
        return;
    std::error_code ec;
    // Links inside are removed, never followed.
    fs::remove_all(item.path, ec);
    if (ec)
        log::warn("Failed to remove the item folder {}: {}", item.path.string(), ec.message());
}

std::string item_copy_name(std::string_view source_path, std::string_view fallback,
                           const std::function<bool(std::string_view)>& own_file) {
    std::string name = last_path_component(source_path);
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        !is_valid_utf8(name) || name == metadata_file || (own_file && own_file(name)))
        return std::string(fallback);
    return name;
}

nlohmann::json read_metadata(const fs::path& item_folder) {
    auto text = read_file(item_folder / metadata_file);
    if (!text.ok())
        return nlohmann::json::object();
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object())
        return nlohmann::json::object();
    return doc;
}

std::optional<std::string> metadata_text(const nlohmann::json& metadata, std::string_view key) {
    if (!metadata.is_object())
        return std::nullopt;
    auto it = metadata.find(key);
    if (it == metadata.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

Status write_metadata(const fs::path& item_folder, const nlohmann::json& metadata) {
    auto file = item_folder / metadata_file;
    std::lock_guard lock(file_lock(file));
    return write_metadata_unlocked(file, metadata);
}

Status update_metadata(const fs::path& item_folder, const std::function<Status(nlohmann::json&)>& change) {
    auto file = item_folder / metadata_file;
    std::lock_guard lock(file_lock(file));
    auto text = TRY_PREFIX("Failed to read metadata: ", read_file(file));
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return Error{std::string("Failed to parse metadata: ") + e.what()};
    }
    TRY(change(doc));
    return write_metadata_unlocked(file, doc);
}

Status require_metadata_object(nlohmann::json& metadata) {
    if (metadata.is_null())
        metadata = nlohmann::json::object();
    if (!metadata.is_object())
        return Error{"Metadata is not a JSON object"};
    return {};
}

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
    for (const auto& element : *list) {
        auto code = metadata_text(element, "languageCode");
        auto name = metadata_text(element, "languageName");
        auto path = metadata_text(element, "filePath");
        if (code && name && path)
            out.push_back(TranslationEntry{*code, *name, *path});
    }
    return out;
}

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
    for (auto& element : *list)
        if (metadata_text(element, "languageCode") != entry.language_code)
            kept.push_back(std::move(element));
    kept.push_back(std::move(record));
    *list = std::move(kept);
}

Status record_translation(const fs::path& item_folder, const TranslationEntry& entry) {
    return update_metadata(item_folder, [&](nlohmann::json& doc) -> Status {
        TRY(require_metadata_object(doc));
        add_translation(doc, entry);
        return {};
    });
}

}  // namespace qv
