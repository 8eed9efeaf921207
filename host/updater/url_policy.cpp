#include "host/updater/url_policy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <unicode/uidna.h>

#include "host/core/utf8.h"

namespace qv {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Leading and trailing C0 controls and spaces go, and tabs and line breaks
// anywhere, before anything is read.
std::string preprocess(std::string_view input) {
    size_t begin = 0, end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
        --end;
    std::string out;
    for (char c : input.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    return out;
}

void percent_encode_byte(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

bool in_path_set(unsigned char c) {
    return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
           c == '`' || c == '{' || c == '}';
}

// The query set of a special scheme ("'" included).
bool in_query_set(unsigned char c) {
    return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool forbidden_host_char(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
           c == '|';
}

bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || c < 0x20 || c == '%' || c == 0x7F;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

// One IPv4 part: "0x" hex, a leading "0" octal, else decimal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex(c))
            digit = hex_value(c);
        else if (is_digit(c) && c - '0' < radix)
            digit = c - '0';
        else
            return std::nullopt;
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull * 256)
            value = 0xFFFFFFFFull * 256;  // stays out of range without overflowing
    }
    return value;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit))
        return true;
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), is_hex);
    return false;
}

Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return error("invalid IPv4 address");
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n)
            return error("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return error("invalid IPv4 address");
    uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return error("invalid IPv4 address");
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
           std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

Result<std::string> parse_ipv6(std::string_view inside) {
    std::array<unsigned char, 16> bytes{};
    std::string text(inside);
    if (text.empty() || inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return error("invalid IPv6 address");
    std::array<unsigned, 8> pieces{};
    for (size_t i = 0; i < 8; ++i)
        pieces[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
    // The first longest run of two or more zero pieces is written "::".
    size_t best_start = 8, best_len = 1;
    for (size_t i = 0; i < 8;) {
        if (pieces[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        char piece[8];
        std::snprintf(piece, sizeof piece, "%x", pieces[i]);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// UTS #46 processing as the URL Standard sets it: no hyphen or length
// checks, no STD3 rules, non-transitional.
Result<std::string> domain_to_ascii(const std::string& domain) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                      UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                  &status);
    if (U_FAILURE(status))
        return error("invalid international domain name");
    std::string out(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    uidna_close(idna);
    const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (U_FAILURE(status) || (info.errors & ~ignored) != 0)
        return error("invalid international domain name");
    out.resize(static_cast<size_t>(length));
    return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']')
            return error("invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        std::string out;
        for (unsigned char c : input) {
            if (forbidden_host_char(c))
                return error("invalid domain character");
            if (c < 0x20 || c > 0x7E)
                percent_encode_byte(out, c);
            else
                out += static_cast<char>(c);
        }
        return out;
    }
    std::string decoded = utf8_lossy(percent_decode(input));
    std::string ascii = TRY(domain_to_ascii(decoded));
    if (ascii.empty())
        return error("empty host");
    for (unsigned char c : ascii)
        if (forbidden_domain_char(c))
            return error("invalid domain character");
    if (ends_in_number(ascii))
        return parse_ipv4(ascii);
    return ascii;
}

Status parse_authority(std::string_view authority, WebUrl& url, bool special) {
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        url.has_credentials = true;
        authority.remove_prefix(at + 1);
        if (authority.empty())
            return error("empty host");
    }
    // The port starts at the first ":" outside brackets.
    size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[')
            in_brackets = true;
        else if (authority[i] == ']')
            in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        if (!port.empty()) {
            if (!std::all_of(port.begin(), port.end(), is_digit))
                return error("invalid port number");
            size_t start = port.find_first_not_of('0');
            std::string_view digits = start == std::string_view::npos ? "0" : port.substr(start);
            if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535)
                return error("invalid port number");
            auto value = static_cast<uint16_t>(std::stoul(std::string(digits)));
            if (default_port(url.scheme) != value)
                url.port = value;
        }
        if (host.empty())
            return error("empty host");
    }
    if (host.empty()) {
        if (special && url.scheme != "file")
            return error("empty host");
        url.host = std::string();
        return {};
    }
    url.host = TRY(parse_host(host, special));
    if (url.scheme == "file" && *url.host == "localhost")
        url.host = std::string();
    return {};
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
    if (s == "..")
        return true;
    std::string lower = ascii_lower(s);
    return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

void parse_path(std::string_view path, WebUrl& url, bool special) {
    if (path.empty()) {
        if (special)
            url.path.push_back("");
        return;
    }
    if (path.front() == '/' || (special && path.front() == '\\'))
        path.remove_prefix(1);
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < path.size() && path[end] != '/' && !(special && path[end] == '\\'))
            ++end;
        std::string_view segment = path.substr(start, end - start);
        bool last = end >= path.size();
        if (double_dot(segment)) {
            if (!url.path.empty())
                url.path.pop_back();
            if (last)
                url.path.push_back("");
        } else if (single_dot(segment)) {
            if (last)
                url.path.push_back("");
        } else {
            std::string encoded;
            for (unsigned char c : segment) {
                if (in_path_set(c))
                    percent_encode_byte(encoded, c);
                else
                    encoded += static_cast<char>(c);
            }
            url.path.push_back(std::move(encoded));
        }
        if (last)
            return;
        start = end + 1;
    }
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

}  // namespace

Result<WebUrl> parse_web_url(std::string_view raw) {
    std::string input = preprocess(raw);
    WebUrl url;
    size_t colon = input.find(':');
    if (input.empty() || !is_alpha(input[0]) || colon == std::string::npos)
        return error("relative URL without a base");
    for (size_t i = 1; i < colon; ++i) {
        char c = input[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
            return error("relative URL without a base");
    }
    url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
    bool special = is_special(url.scheme);
    std::string_view rest = std::string_view(input).substr(colon + 1);
    // The fragment is never sent; the query is kept for the request.
    rest = rest.substr(0, rest.find('#'));
    if (size_t mark = rest.find('?'); mark != std::string_view::npos) {
        std::string query;
        for (unsigned char c : rest.substr(mark + 1)) {
            if (in_query_set(c) && (special || c != '\''))
                percent_encode_byte(query, c);
            else
                query += static_cast<char>(c);
        }
        url.query = std::move(query);
        rest = rest.substr(0, mark);
    }

    bool has_authority = false;
    if (special && url.scheme != "file") {
        while (!rest.empty() && is_slash(rest.front(), true))
            rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0], special) && is_slash(rest[1], special)) {
        rest.remove_prefix(2);
        has_authority = true;
    }
    if (has_authority) {
        size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end], special))
            ++end;
        TRY(parse_authority(rest.substr(0, end), url, special));
        rest.remove_prefix(end);
    } else if (!special && (rest.empty() || rest.front() != '/')) {
        url.opaque_path = true;
        return url;
    }
    parse_path(rest, url, special);
    return url;
}

std::string serialize_web_url(const WebUrl& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//" + *url.host;
        if (url.port)
            out += ":" + std::to_string(*url.port);
    }
    if (!url.opaque_path) {
        // Without a host, a path that starts with an empty segment would
        // read back as one ("x://a" instead of "x:/" then "/a").
        if (!url.host && url.path.size() > 1 && url.path.front().empty())
            out += "/.";
        for (const auto& segment : url.path)
            out += "/" + segment;
    }
    if (url.query)
        out += "?" + *url.query;
    return out;
}

std::string withhold_credentials(std::string_view url) {
    size_t start = url.find("//");
    if (start == std::string_view::npos)
        return std::string(url);
    start += 2;
    size_t end = url.find_first_of("/?#", start);
    std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, start)) + "<credentials withheld>" + std::string(url.substr(start + at));
}

Result<UpdateUrl> validate_update_url(std::string_view url, std::string_view label) {
    std::string lab(label);
    auto invalid = [&](std::string_view shown, std::string_view cause) {
        return error("Invalid " + lab + " URL '" + std::string(shown) + "': " + std::string(cause));
    };
    // Forms that parsers disagree about are refused before anyone reads them:
    // libcurl takes "\\" as part of a user name where the URL Standard ends
    // the host there.
    for (unsigned char c : url) {
        if (c < 0x20 || c == 0x7F)
            return invalid(url, "control characters are not allowed");
        if (c == '\\')
            return invalid(url, "backslashes are not allowed");
    }
    auto parsed = parse_web_url(url);
    if (!parsed.ok())
        return invalid(withhold_credentials(url), parsed.error());
    if (parsed->has_credentials)
        return invalid(withhold_credentials(url), "user info is not allowed");
    std::string scheme = ascii_lower(parsed->scheme);
    if (!parsed->host || parsed->host->empty())
        return error(lab + " URL is missing host: " + std::string(url));
    std::string host = ascii_lower(*parsed->host);
    bool local = host == "localhost" || host == "127.0.0.1";
    if (!(scheme == "https" || (scheme == "http" && local)))
        return error(lab + " URL must use HTTPS (or localhost HTTP for development): " + std::string(url));
    UpdateUrl checked;
    checked.href = serialize_web_url(*parsed);
    checked.scheme = scheme;
    checked.host = host;
    checked.port = parsed->port.value_or(*default_port(scheme));

    // The HTTP client must read the written form exactly as we did.
    CURLU* probe = curl_url();
    if (!probe)
        return invalid(url, "the address could not be read");
    CurlUrl owner(probe);
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(probe, which, &text, flags) != CURLUE_OK || !text)
            return std::nullopt;
        std::string value = ascii_lower(text);
        curl_free(text);
        return value;
    };
    bool same = curl_url_set(probe, CURLUPART_URL, checked.href.c_str(), 0) == CURLUE_OK &&
                part(CURLUPART_SCHEME) == checked.scheme && part(CURLUPART_HOST) == checked.host &&
                part(CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(checked.port) &&
                !part(CURLUPART_USER) && !part(CURLUPART_PASSWORD);
    if (!same)
        return invalid(url, "the HTTP client reads the address differently");

    auto allowed = env_text("UPDATE_ALLOWED_HOSTS");
    if (!allowed)
        return checked;
    std::vector<std::string> entries;
    for (auto entry : split(*allowed, ',')) {
        std::string_view trimmed = trim_unicode_whitespace(entry);
        if (!trimmed.empty())
            entries.push_back(ascii_lower(trimmed));
    }
    if (entries.empty())
        return checked;
    for (const auto& entry : entries)
        if (entry == host)
            return checked;
    return error(lab + " URL host '" + host + "' is not allowlisted by UPDATE_ALLOWED_HOSTS.");
}

Result<CurlUrl> bind_update_url(CURL* curl, const UpdateUrl& url) {
    CurlUrl handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.href.c_str(), 0) != CURLUE_OK)
        return error("could not hand the address to libcurl");
    if (curl_easy_setopt(curl, CURLOPT_CURLU, handle.get()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) != CURLE_OK)
        return error("libcurl refused the address");
    return handle;
}

}  // namespace qv
