#pragma once
// Hex digits and percent-encoded text.

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// 0-15 for a hex digit of either case, -1 otherwise.
int hex_digit_value(char c);

// Decodes %XX escapes. Strict: a malformed escape or a decoded NUL gives
// nothing. Lenient: a malformed escape is kept as written.
std::optional<std::string> percent_decode_strict(std::string_view text);
std::string percent_decode_lenient(std::string_view text);

}  // namespace qv
