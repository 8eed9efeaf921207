#pragma once
// Cleaning of support-log entries so the log can be handed to support:
// trace lines dropped, paths, script names and URL query strings hidden,
// sensitive context values masked, every part bounded in size. Pure
// functions: they never fail.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qv {

// ASCII letters (lower-cased), digits, ".", "-", "_"; white space becomes
// "_"; at most 120 bytes; "app.unknown" when nothing is left.
std::string sanitize_support_event(std::string_view event);

// Upper-case letters, digits, "_", "-"; at most 40; none when empty.
std::optional<std::string> sanitize_support_code(std::string_view code);

// Valid UTF-8 of at most 500 bytes, never empty.
std::string sanitize_support_message(std::string_view message);

// None for null and for containers that clean to nothing.
std::optional<nlohmann::json> sanitize_support_context(const nlohmann::json& value, size_t depth = 0);

// Whether a context key names something secret or personal. Case, "_"
// and "-" are ignored, so accessToken, access-token and ACCESS_TOKEN match.
bool is_sensitive_context_key(std::string_view key);

}  // namespace qv
