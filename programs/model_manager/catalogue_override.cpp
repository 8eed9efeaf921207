/*
 * Reads a JSON file and lays its file names, sizes and hashes over entries of a catalogue. Each
 * entry is checked in full before it is written, and the first problem ends the work with an error
 * that names the file. The catalogue is a private copy, so after an error the caller still has its
 * own unchanged.
 */
#include "programs/model_manager/catalogue_override.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/core/atomic_file.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"

namespace qv::models {

namespace {

// Accepts lower-case digits alone; hash_field lowers the text first, so upper-case hashes in the
// file pass too.
bool is_hex(const std::string& text, size_t digits) {
    return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// An absent hash is empty; one given must be a string of the right length.
std::optional<std::string> hash_field(const nlohmann::json& fields, const char* key, size_t digits) {
    if (!fields.contains(key))
        return std::string();
    if (!fields[key].is_string())
        return std::nullopt;
    std::string value = ascii_lower(fields[key].get<std::string>());
    if (!is_hex(value, digits))
        return std::nullopt;
    return value;
}

}  // namespace

Result<Catalogue> apply_catalogue_override(Catalogue catalogue, const std::filesystem::path& file) {
    std::string where = "Test catalogue " + utf8_lossy(file.string()) + ": ";
    auto text = read_file(file);
    if (!text.ok())
        return Error{where + text.error()};
    // With exceptions turned off, broken JSON yields a discarded value. That is not an object
    // either, so the next check catches both cases.
    auto root = nlohmann::json::parse(*text, nullptr, false);
    if (!root.is_object())
        return Error{where + "not a JSON object"};
    for (const auto& [id, fields] : root.items()) {
        auto found = std::find_if(catalogue.begin(), catalogue.end(), [&](const auto& e) { return e.id == id; });
        if (found == catalogue.end())
            return Error{where + "unknown model " + utf8_lossy(id)};
        // is_number_unsigned turns away negative numbers and fractions, so the conversion to
        // uint64 below cannot wrap.
        if (!fields.is_object() || !fields.contains("file_name") || !fields["file_name"].is_string() ||
            !fields.contains("size_bytes") || !fields["size_bytes"].is_number_unsigned() ||
            (!fields.contains("sha1") && !fields.contains("sha256")))
            return Error{where + id + " needs file_name, size_bytes and sha1 or sha256"};
        auto name = fields["file_name"].get<std::string>();
        auto size = fields["size_bytes"].get<std::uint64_t>();
        auto sha1 = hash_field(fields, "sha1", 40);
        auto sha256 = hash_field(fields, "sha256", 64);
        if (!is_safe_component(name))
            return Error{where + id + ": invalid file name"};
        if (size == 0)
            return Error{where + id + ": size_bytes must be positive"};
        if (!sha1)
            return Error{where + id + ": sha1 must be 40 hex digits"};
        if (!sha256)
            return Error{where + id + ": sha256 must be 64 hex digits"};
        found->file_name = name;
        found->size_bytes = size;
        // A hash left out of the file arrives here as an empty string and clears the built-in one,
        // which would not match the replaced file.
        found->sha1 = *sha1;
        found->sha256 = *sha256;
        // Rounded up to whole MiB: 1 byte shows as 1, and 1048577 bytes show as 2.
        found->size_mb = static_cast<std::uint32_t>(std::ceil(static_cast<double>(size) / (1024.0 * 1024.0)));
    }
    return catalogue;
}

}  // namespace qv::models
