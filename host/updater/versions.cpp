/*
 * Turns dotted version texts into three numbers and an optional pre-release, and orders them.
 * Parsing trims, cuts at the first plus sign, then at the first dash, and needs exactly three runs
 * of digits in what is left. Comparing parses both sides and falls back to raw bytes if either
 * fails, while the newer-than check demands that both parse before it uses that order.
 */
#include "host/updater/versions.h"

#include <charconv>

#include "host/core/utf8.h"

namespace qv {

namespace {

// Digits only, so signs and inner spaces fail; leading zeros pass, and a number beyond 64 bits
// gives nothing because from_chars reports it.
std::optional<uint64_t> read_piece(std::string_view piece) {
    if (piece.empty())
        return std::nullopt;
    for (char c : piece)
        if (c < '0' || c > '9')
            return std::nullopt;
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size())
        return std::nullopt;
    return value;
}

// Byte-wise as unsigned bytes; std::string_view's compare uses char_traits<char>,
// which compares as unsigned char.
std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
    int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// Trimming needs valid UTF-8; invalid text is not a version anyway.
std::string_view trim_text(std::string_view text) {
    return is_valid_utf8(text) ? trim_unicode_whitespace(text) : text;
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
    std::string_view rest = trim_text(text);
    // Must come before the dash search: in "1.2.3+build-5" the dash belongs to the build, and
    // would otherwise start a pre-release "5".
    rest = rest.substr(0, rest.find('+'));
    ParsedVersion version;
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
    }
    uint64_t* targets[] = {&version.major, &version.minor, &version.patch};
    for (size_t i = 0; i < 3; ++i) {
        size_t dot = rest.find('.');
        bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return std::nullopt;
        auto value = read_piece(rest.substr(0, dot));
        if (!value)
            return std::nullopt;
        *targets[i] = *value;
        rest = last ? std::string_view{} : rest.substr(dot + 1);
    }
    return version;
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
    auto pa = parse_version(a);
    auto pb = parse_version(b);
    if (!pa || !pb)
        return compare_bytes(a, b);
    if (auto c = pa->major <=> pb->major; c != 0)
        return c;
    if (auto c = pa->minor <=> pb->minor; c != 0)
        return c;
    if (auto c = pa->patch <=> pb->patch; c != 0)
        return c;
    if (!pa->pre_release && !pb->pre_release)
        return std::strong_ordering::equal;
    if (!pa->pre_release)
        return std::strong_ordering::greater;
    if (!pb->pre_release)
        return std::strong_ordering::less;
    // Plain byte order, with no numeric parts: "beta.10" sorts before "beta.9" because '1' is
    // below '9'.
    return compare_bytes(*pa->pre_release, *pb->pre_release);
}

bool is_newer_version(std::string_view candidate, std::string_view running) {
    return parse_version(candidate) && parse_version(running) &&
           compare_versions(candidate, running) == std::strong_ordering::greater;
}

std::optional<std::string> trimmed_non_empty(std::optional<std::string> text) {
    if (!text)
        return std::nullopt;
    std::string_view trimmed = trim_text(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

}  // namespace qv
