#pragma once
// UTF-8 helpers.

#include <string>
#include <string_view>

namespace qv {

// The text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Removes leading and trailing characters with the Unicode White_Space
// property (the input must be valid UTF-8).
std::string_view trim_unicode_whitespace(std::string_view text);

// Lower-cases ASCII A-Z only.
std::string ascii_lower(std::string_view text);

}  // namespace qv
