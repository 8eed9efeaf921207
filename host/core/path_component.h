#pragma once
// Checks for ids that become path components, and for joined paths that
// must stay under their parent.

#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

// Not empty, not "." or "..", no "/", "\", ":" or NUL, not absolute.
bool is_safe_component(std::string_view id);

// Ok when id is a safe component; otherwise the error "Invalid <what>: <id>".
Status check_component(std::string_view id, std::string_view what);

// The last part of a path text, trailing separators ignored ("dir/" -> "dir").
std::string last_path_component(std::string_view path);

// Item ids are decimal digits only.
bool is_item_id(std::string_view id);

// True when child, after lexical normalisation, lies strictly inside parent.
bool is_strictly_under(const std::filesystem::path& parent, const std::filesystem::path& child);

// True when child resolves (symlinks followed for the existing prefix) to
// parent itself or something below it.
bool resolves_under(const std::filesystem::path& parent, const std::filesystem::path& child);

}  // namespace qv
