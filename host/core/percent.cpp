/*
 * Turns %XX escapes into bytes in a single left-to-right pass, so decoded output is not scanned
 * again: "%2541" gives "%41". Both decoders rely on one escape reader and differ in what they do
 * when it fails.
 */
#include "host/core/percent.h"

namespace qv {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// The byte of the escape at text[i] ('%'), or -1.
int escape_at(std::string_view text, size_t i) {
    // Both digits must exist: "%4" fails here, while "%41" gives 4 * 16 + 1 = 65.
    if (i + 2 >= text.size())
        return -1;
    int hi = hex_digit_value(text[i + 1]);
    int lo = hex_digit_value(text[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int byte = escape_at(text, i);
        // Catches -1 for a malformed escape and 0 for "%00" together.
        if (byte <= 0)
            return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

std::string percent_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int byte = text[i] == '%' ? escape_at(text, i) : -1;
        // Just the "%" is copied, so scanning resumes right behind it and "%%41" becomes "%A".
        if (byte < 0) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

}  // namespace qv
