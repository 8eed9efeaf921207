/*
 * Recognises marker lines in a program's output and turns them into JSON event payloads. A raw
 * line is first checked for UTF-8, then tried as progress and, on standard output only, as
 * duration; the payload functions take the resulting marker. Text that does not read gives an
 * empty optional, while parse_float_text also says why it failed. Numbers are checked against a
 * strict grammar before conversion, so the result depends neither on the locale nor on what the C
 * library would tolerate.
 */
#include "host/backend/output_markers.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>

#include "host/core/utf8.h"

namespace qv {

namespace {

// Compares with ASCII digits directly: std::isdigit is undefined for negative char values, which
// bytes above 0x7f can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// from_chars takes no plus sign, so a single one is removed first: "+7" gives 7. The digit check
// then refuses "-1", " 5" and "5 ".
std::optional<uint32_t> parse_percent(std::string_view text) {
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (!is_digit(c))
            return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Digits alone can still be too large: 4294967296 is one above the uint32_t range and is
    // refused, not wrapped.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool is_special_float(std::string_view text) {
    std::string lower = ascii_lower(text);
    return lower == "inf" || lower == "infinity" || lower == "nan";
}

// Digits with an optional point (at least one digit in all) and an optional
// exponent with at least one digit.
bool is_decimal_number(std::string_view text) {
    // The count covers both sides of the point, so "5." and ".5" pass while "." alone does not.
    size_t i = 0, digits = 0;
    while (i < text.size() && is_digit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exp_digits = 0;
        while (i < text.size() && is_digit(text[i]))
            ++i, ++exp_digits;
        if (exp_digits == 0)
            return false;
    }
    // Everything must be consumed: "0x10" stops at the x and "1,5" at the comma.
    return i == text.size();
}

// strtod in the C locale: the host's locale may use a decimal comma.
double c_locale_strtod(const std::string& text) {
    // Created once on first use, guarded by the language's static initialisation, and kept for the
    // life of the process.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace

Result<double> parse_float_text(std::string_view text) {
    if (text.empty())
        return Error{"cannot parse float from empty string"};
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-')
        body.remove_prefix(1);
    // strtod would also take leading blanks and hexadecimal and ignore trailing text, so the
    // grammar has to be settled before it runs.
    if (!is_special_float(body) && !is_decimal_number(body))
        return Error{"invalid float literal"};
    // The copy supplies the terminating zero that a string_view need not have. A number too large
    // for a double, such as 1e400, becomes infinity and is not an error.
    return c_locale_strtod(std::string(text));
}

std::optional<ProgressMarker> parse_progress_line(std::string_view line) {
    if (line.size() < 9 || !line.starts_with("PROGRESS:"))
        return std::nullopt;
    std::string_view rest = line.substr(9);
    // Only the first colon separates; later ones stay in the message, as in "42:Loading model:
    // large".
    auto colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto percent = parse_percent(rest.substr(0, colon));
    if (!percent)
        return std::nullopt;
    return ProgressMarker{*percent, std::string(rest.substr(colon + 1))};
}

std::optional<DurationMarker> parse_duration_line(std::string_view line) {
    if (line.size() < 9 || !line.starts_with("DURATION:"))
        return std::nullopt;
    auto value = parse_float_text(line.substr(9));
    if (!value.ok())
        return std::nullopt;
    // A non-finite value is still a marker, only without seconds, unlike a line that does not
    // parse.
    if (!std::isfinite(*value))
        return DurationMarker{std::nullopt};
    return DurationMarker{*value};
}

std::optional<OutputMarker> read_output_marker(std::string_view raw_line, OutputStream stream) {
    // Checked before parsing because the message ends up in a JSON payload, whose text must be
    // UTF-8.
    if (!is_valid_utf8(raw_line))
        return std::nullopt;
    if (auto progress = parse_progress_line(raw_line))
        return OutputMarker(*progress);
    if (stream == OutputStream::Stdout)
        if (auto duration = parse_duration_line(raw_line))
            return OutputMarker(*duration);
    return std::nullopt;
}

Json progress_payload(const ProgressMarker& marker) {
    Json payload = Json::object();
    payload["message"] = marker.message;
    payload["progress"] = marker.percent;
    return payload;
}

Json duration_payload(const DurationMarker& marker) {
    Json payload = Json::object();
    if (marker.seconds)
        payload["duration"] = *marker.seconds;
    else
        payload["duration"] = nullptr;
    return payload;
}

}  // namespace qv
