#pragma once
// Reading and ordering version texts, and the trimming rule the updater
// applies to optional texts from the release service.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct ParsedVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    // The part after the first "-", present (possibly empty) whenever the
    // text holds one. Build metadata after "+" is dropped.
    std::optional<std::string> pre_release;
    bool operator==(const ParsedVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" after trimming white space; nothing for
// any other shape.
std::optional<ParsedVersion> parse_version(std::string_view text);

// a against b. Texts that are not versions are ordered byte-wise as given,
// so an unreadable version is never silently treated as equal.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Whether candidate is a later version than running. Both must read as
// versions: a text that does not parse is never newer, so a release named
// "v0.0.1" cannot pass for an upgrade by sorting after "1.5.7" byte-wise.
bool is_newer_version(std::string_view candidate, std::string_view running);

// Absent stays absent; otherwise the text trimmed of white space, or absent
// when nothing is left.
std::optional<std::string> trimmed_non_empty(std::optional<std::string> text);

}  // namespace qv
