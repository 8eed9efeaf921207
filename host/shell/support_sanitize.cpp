/*
 * Reduces the four parts of a log entry to bounded text with private details masked. Event and
 * code are filtered character by character against a small ASCII set. A message is made valid
 * UTF-8, loses its trace lines, is split into words that are judged one at a time, and is cut to
 * size last. Context is walked recursively: values under sensitive keys are replaced unread, and
 * other strings take the same path as a message. Nothing is kept between calls.
 */
#include "host/shell/support_sanitize.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <vector>

#include "host/core/utf8.h"

namespace qv {

namespace {

constexpr size_t max_event_bytes = 120;
constexpr size_t max_code_chars = 40;
constexpr size_t max_message_bytes = 500;
// The outermost context value has depth 0, so values at depths 0 to 5 are cleaned and anything at
// depth 6 is replaced.
constexpr size_t max_depth = 5;
constexpr size_t max_array_items = 20;
constexpr size_t max_object_entries = 30;

// Punctuation taken off both ends of a word before it is judged.
constexpr std::string_view word_punctuation = "\"'()[]{},;";

// substr() clamps the length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Invalid bytes arrive as negative values and count as ordinary characters, so they never split a
// word.
bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

// Calls fn(code point, its bytes) for each character; invalid bytes come
// as a negative code point.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        // Moves i forward by at least one byte even on malformed input, so the loop ends and the
        // slices cover the text without gaps.
        U8_NEXT(s, i, length, c);
        fn(c, text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
}

// Runs of white space separate words; none at the ends.
std::vector<std::string_view> split_words(std::string_view text) {
    // The words are views into text, which must outlive them.
    std::vector<std::string_view> words;
    // pos is the offset of the character being looked at; word_start is npos while between words.
    size_t pos = 0, word_start = std::string_view::npos;
    for_each_char(text, [&](UChar32 c, std::string_view bytes) {
        if (is_white_space(c)) {
            if (word_start != std::string_view::npos)
                words.push_back(text.substr(word_start, pos - word_start));
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = pos;
        }
        pos += bytes.size();
    });
    // A word that reaches the end of the text has no white space after it to close it.
    if (word_start != std::string_view::npos)
        words.push_back(text.substr(word_start));
    return words;
}

// Expects a trimmed, lower-cased line, because most of the patterns are tied to its start. "at "
// needs its space, so "attempt failed" is kept.
bool is_trace_line(std::string_view lower) {
    return starts_with(lower, "traceback") || starts_with(lower, "stack trace") ||
           starts_with(lower, "stack backtrace") || starts_with(lower, "file \"") || starts_with(lower, "at ") ||
           contains(lower, "panic at");
}

// Only the ends are stripped: "(/home/ana/x)," becomes "/home/ana/x", which then passes the tests
// for a leading slash.
std::string_view strip_word_punctuation(std::string_view word) {
    while (!word.empty() && word_punctuation.find(word.front()) != std::string_view::npos)
        word.remove_prefix(1);
    while (!word.empty() && word_punctuation.find(word.back()) != std::string_view::npos)
        word.remove_suffix(1);
    return word;
}

// Expects lower case. The folder names are searched for anywhere in the word, so "dir=/home/ana"
// is caught although it does not start with a slash.
bool looks_like_path(std::string_view cleaned) {
    return contains(cleaned, ":\\") || starts_with(cleaned, "/") || starts_with(cleaned, "./") ||
           starts_with(cleaned, "../") || starts_with(cleaned, "~/") || contains(cleaned, "\\users\\") ||
           contains(cleaned, "/users/") || contains(cleaned, "/home/") || contains(cleaned, "\\documents\\");
}

// Besides a plain ending, ".py:" and ".py," catch names with a position attached, such as
// "run.py:12".
bool names_a_script(std::string_view cleaned) {
    return ends_with(cleaned, ".py") || contains(cleaned, ".py:") || contains(cleaned, ".py,") ||
           contains(cleaned, "main.py");
}

// Signed links and sign-in callbacks carry secrets after "?" or "#".
std::string hide_url_query(std::string_view word) {
    auto scheme_end = word.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(word);
    auto cut = word.find_first_of("?#", scheme_end + 3);
    if (cut == std::string_view::npos)
        return std::string(word);
    // Closing punctuation of the sentence stays readable.
    constexpr std::string_view closing = "\"'()[]{},;.!";
    size_t end = word.size();
    // Stopping at cut + 1 keeps the tail from reaching back over the "?" or "#", which the head
    // already includes.
    while (end > cut + 1 && closing.find(word[end - 1]) != std::string_view::npos)
        --end;
    std::string out(word.substr(0, cut + 1));
    out += "[redacted]";
    out += word.substr(end);
    return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "file:///home/a/x.wav", "file:C:\x" or "src=file:/tmp/x": a local file
// named by URL, wherever in the word it starts (but not "profile:").
bool names_a_file_url(std::string_view cleaned) {
    // Goes on after a rejected match, since a later "file:" in the same word may still stand on
    // its own.
    for (size_t at = cleaned.find("file:"); at != std::string_view::npos; at = cleaned.find("file:", at + 1))
        if (at == 0 || !is_ascii_alnum(cleaned[at - 1]))
            return true;
    return false;
}

bool is_email_local(char c) { return is_ascii_alnum(c) || std::string_view("._%+-").find(c) != std::string_view::npos; }
bool is_domain_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; }
bool is_base64url(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Replaces each e-mail address in text: a local part, "@", and a domain
// with a dot and a top-level name of two letters or more.
std::string mask_emails(std::string text) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        size_t begin = at;
        while (begin > 0 && is_email_local(text[begin - 1]))
            --begin;
        size_t end = at + 1;
        while (end < text.size() && is_domain_char(text[end]))
            ++end;
        while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-'))
            --end;
        std::string_view domain(text.data() + at + 1, end - at - 1);
        auto dot = domain.rfind('.');
        bool top_level = dot != std::string_view::npos && dot > 0 && domain.size() - dot - 1 >= 2 &&
                         std::all_of(domain.begin() + static_cast<long>(dot) + 1, domain.end(),
                                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
        if (begin == at || !top_level)
            continue;
        constexpr std::string_view mask = "[redacted-email]";
        text.replace(begin, end - begin, mask);
        // Sets at to the mask's last character, so the next search begins right behind it.
        at = begin + mask.size() - 1;
    }
    return text;
}

// Replaces each JSON Web Token: "eyJ", then three base64url parts joined
// by dots (the signature may be empty).
std::string mask_jwts(std::string text) {
    for (size_t at = text.find("eyJ"); at != std::string::npos; at = text.find("eyJ", at + 1)) {
        // A base64url character in front means that "eyJ" is the middle of a longer run and not
        // the start of a token.
        if (at > 0 && is_base64url(text[at - 1]))
            continue;
        size_t lengths[3] = {0, 0, 0};
        size_t end = at;
        int parts = 0;
        // The first two parts must be followed by a dot, which is skipped; the third needs none.
        // Leaving early keeps parts below 3, and the candidate is rejected.
        for (; parts < 3; ++parts) {
            size_t start = end;
            while (end < text.size() && is_base64url(text[end]))
                ++end;
            lengths[parts] = end - start;
            if (parts < 2 && (end >= text.size() || text[end] != '.'))
                break;
            if (parts < 2)
                ++end;
        }
        // The first part needs something after "eyJ" and the second may not be empty. "eyJa.b."
        // gives lengths 4, 1 and 0 and is masked, dots included.
        if (parts < 3 || lengths[0] <= 3 || lengths[1] == 0)
            continue;
        constexpr std::string_view mask = "[redacted-token]";
        text.replace(at, end - at, mask);
        at += mask.size() - 1;
    }
    return text;
}

// The order decides the mark. File URLs go first; web addresses skip the path test, because
// "/users/" or "/home/" may be part of an ordinary page address. When a path or script is found,
// the mark replaces the whole word with its punctuation.
std::string clean_word(std::string_view word) {
    std::string cleaned = ascii_lower(strip_word_punctuation(word));
    if (names_a_file_url(cleaned))
        return "[redacted-path]";
    bool web_address = starts_with(cleaned, "http://") || starts_with(cleaned, "https://");
    if (!web_address && looks_like_path(cleaned))
        return "[redacted-path]";
    if (names_a_script(cleaned))
        return "[redacted-file]";
    // Works on the original word and not on cleaned: the token search depends on the capital J,
    // and readable text should keep its case and punctuation.
    return hide_url_query(mask_jwts(mask_emails(std::string(word))));
}

// The word after "Bearer" ("Bearer:", "auth=Bearer") is a credential,
// whatever it looks like.
bool introduces_credential(std::string_view word) {
    // The colon is not among the stripped punctuation, so it is removed separately. "auth=bearer"
    // counts because "=" stands before the scheme, while "forbearer" does not because a letter
    // does.
    std::string cleaned = ascii_lower(strip_word_punctuation(word));
    if (ends_with(cleaned, ":"))
        cleaned.pop_back();
    constexpr std::string_view scheme = "bearer";
    return ends_with(cleaned, scheme) &&
           (cleaned.size() == scheme.size() || !is_ascii_alnum(cleaned[cleaned.size() - scheme.size() - 1]));
}

// Cuts to at most max bytes ending in "...", never inside a character.
std::string bound_message(std::string text) {
    if (text.size() <= max_message_bytes)
        return text;
    // Leaves room for the dots. If byte 497 continues a character that began at 495, the cut moves
    // back to 495 and the result has 498 bytes. This relies on valid UTF-8.
    size_t cut = max_message_bytes - 3;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    text += "...";
    return text;
}

// "Access-Token" and "access_token" both become "accesstoken"; characters other than "_", "-" and
// capitals pass unchanged.
std::string key_letters(std::string_view key) {
    std::string out;
    for (char c : key) {
        if (c == '_' || c == '-')
            continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

}  // namespace

std::string sanitize_support_event(std::string_view event) {
    std::string out;
    // Each white space character gives its own "_", so two spaces give two. Other characters
    // outside the set, invalid bytes included, are dropped.
    for_each_char(event, [&](UChar32 c, std::string_view) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')
            out += static_cast<char>(c);
        else if (is_white_space(c))
            out += '_';
    });
    if (out.empty())
        return "app.unknown";
    // Cannot split a character, since everything in out is a single ASCII byte.
    if (out.size() > max_event_bytes)
        out.resize(max_event_bytes);
    return out;
}

std::optional<std::string> sanitize_support_code(std::string_view code) {
    std::string out;
    // Going byte by byte is enough, as no byte of a multi-byte UTF-8 character falls in the
    // accepted ranges. White space is dropped here, not replaced: "mdl 001." becomes "MDL001".
    for (char c : code) {
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-')
            out += c;
    }
    if (out.empty())
        return std::nullopt;
    if (out.size() > max_code_chars)
        out.resize(max_code_chars);
    return out;
}

std::string sanitize_support_message(std::string_view message) {
    // Must come first: the later cut depends on valid UTF-8. The string also has to stay alive
    // while rest and line point into it.
    const std::string text = utf8_lossy(message);
    if (trim_unicode_whitespace(text).empty())
        return "No additional details provided.";

    std::string kept;
    std::string_view rest = text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Trimming removes indentation and a carriage return, so the trace patterns can match at
        // the start of the line.
        line = trim_unicode_whitespace(line);
        if (line.empty() || is_trace_line(ascii_lower(line)))
            continue;
        // Kept lines are joined into one: "a", a blank line and "b" give "a | b".
        if (!kept.empty())
            kept += " | ";
        kept += line;
    }
    // Reached when the message had text but all of it was trace lines, hence a different sentence
    // from the blank case above.
    if (kept.empty())
        kept = "An unexpected error occurred.";

    std::string out;
    bool credential_next = false;
    for (std::string_view word : split_words(kept)) {
        if (!out.empty())
            out += ' ';
        out += credential_next ? std::string("[redacted]") : clean_word(word);
        // Judged on the original word, even if that word was itself just hidden: in "Bearer bearer
        // x" both words after the first are redacted.
        credential_next = introduces_credential(word);
    }
    // Cutting comes last, so the patterns have seen whole words and the inserted marks count
    // towards the limit.
    return bound_message(std::move(out));
}

// Matches anywhere in the reduced key, so "hfToken" and "user_email_hash" are both sensitive.
bool is_sensitive_context_key(std::string_view key) {
    static constexpr std::string_view words[] = {
        "token",  "password", "authorization", "cookie", "secret",    "apikey",   "accesstoken",
        "refreshtoken", "hftoken", "email",     "userid", "sessionid", "deviceid",
    };
    const std::string letters = key_letters(key);
    for (auto word : words)
        if (contains(letters, word))
            return true;
    return false;
}

std::optional<nlohmann::json> sanitize_support_context(const nlohmann::json& value, size_t depth) {
    // Checked before the type, so even a plain number this deep is replaced.
    if (depth > max_depth)
        return nlohmann::json("[truncated-depth]");
    switch (value.type()) {
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
        return value;
    case nlohmann::json::value_t::string:
        return nlohmann::json(sanitize_support_message(value.get_ref<const std::string&>()));
    case nlohmann::json::value_t::array: {
        nlohmann::json out = nlohmann::json::array();
        size_t seen = 0;
        for (const auto& item : value) {
            // Exactly 20 items pass without a mark; the 21st adds it and ends the loop. Items that
            // clean to nothing are counted too.
            if (seen++ == max_array_items) {
                out.push_back("[truncated-items]");
                break;
            }
            if (auto cleaned = sanitize_support_context(item, depth + 1))
                out.push_back(std::move(*cleaned));
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }
    case nlohmann::json::value_t::object: {
        nlohmann::json out = nlohmann::json::object();
        size_t seen = 0;
        // Items come in key order, so the first 30 keys by sorting are the ones considered.
        for (const auto& [key, item] : value.items()) {
            if (seen++ == max_object_entries) {
                out["_truncated"] = "true";
                break;
            }
            // The value is not looked at: a null under such a key still shows as "[redacted]",
            // whereas under other keys a null is left out.
            if (is_sensitive_context_key(key))
                out[key] = "[redacted]";
            else if (auto cleaned = sanitize_support_context(item, depth + 1))
                out[key] = std::move(*cleaned);
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }
    // Null ends up here, as do binary values; the caller then leaves the entry out.
    default:
        return std::nullopt;
    }
}

}  // namespace qv
