/*
 * Answers web view requests with files from the compiled-in Brotli table or from a folder on disk.
 * Both servers walk the same keys from request_candidates and differ in how a key becomes bytes: a
 * binary search plus decompression, or a resolved path plus a read. The first candidate that
 * exists decides the answer, so a file that is found but can't be read gives a 404 and no later
 * key is tried. The last part filters service origins from a manifest and joins origins into the
 * policy text.
 */
#include "host/ui/embedded_files.h"

#include <algorithm>

#include <brotli/decode.h>

#include "host/core/atomic_file.h"
#include "host/core/json_reader.h"
#include "host/core/percent.h"

namespace qv {

namespace {

const EmbeddedFile* find_file(std::string_view key) {
    auto table = embedded_file_table();
    // The binary search needs the generated table sorted by key in byte order; in an unsorted
    // table, files that are present could be reported as absent.
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    if (it == table.end() || it->key != key)
        return nullptr;
    return &*it;
}

// The keys the request rule tries, in order.
std::vector<std::string> request_candidates(std::string_view path) {
    // This slash goes before decoding, so one written as %2F at the end stays in the key.
    if (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    std::string decoded = percent_decode_lenient(path);
    while (!decoded.empty() && decoded.front() == '/')
        decoded.erase(decoded.begin());
    if (decoded.empty())
        decoded = "index.html";
    std::string key = "/" + decoded;
    // "/docs/" gives "/docs", "/docs.html", "/docs/index.html" and "/index.html"; the last lets a
    // path that names no file still load the front end.
    return {key, key + ".html", key + "/index.html", "/index.html"};
}

const AssetResponse not_found{404, "text/plain; charset=utf-8", "Not found", false};

AssetResponse found(const std::string& key, std::string body) {
    AssetResponse response;
    response.content_type = content_type_for(key);
    response.body = std::move(body);
    response.is_document = key.ends_with(".html");
    return response;
}

// The real path of key under real_root, when it is a regular file there.
std::optional<std::filesystem::path> folder_file(const std::filesystem::path& real_root, std::string_view key) {
    namespace fs = std::filesystem;
    // The system reads a path only up to its first NUL, so a key of "index.html", NUL, ".txt"
    // would open index.html.
    if (key.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Joining an absolute path with "/" discards real_root, so the leading slashes must go first.
    while (!key.empty() && key.front() == '/')
        key.remove_prefix(1);
    std::error_code ec;
    // canonical follows links and fails when nothing exists there, so the check below judges where
    // the file really lies.
    fs::path real = fs::canonical(real_root / fs::path(key), ec);
    if (ec)
        return std::nullopt;
    // Compares whole path components, not text, so dist-other does not pass as part of dist. With
    // the root /a/dist, /a/x.txt gives "../x.txt" and the root itself gives "."; both are refused.
    fs::path inside = real.lexically_relative(real_root);
    if (inside.empty() || *inside.begin() == ".." || inside == ".")
        return std::nullopt;
    // A folder is refused here so that a later candidate, such as its index.html, can answer.
    if (!fs::is_regular_file(real, ec))
        return std::nullopt;
    return real;
}

}  // namespace

std::optional<std::string> lookup_embedded_file(std::string_view key) {
    const EmbeddedFile* file = find_file(key);
    if (!file)
        return std::nullopt;
    std::string plain(file->plain_size, '\0');
    // size goes in as the room available and comes back as the bytes written. A stream that is too
    // short fails the size comparison, one that is too long fails in the decoder.
    size_t size = plain.size();
    auto result = BrotliDecoderDecompress(file->stored.size(), file->stored.data(), &size,
                                          reinterpret_cast<uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file->plain_size)
        return std::nullopt;
    return plain;
}

std::vector<std::string> embedded_file_keys() {
    std::vector<std::string> keys;
    for (const auto& file : embedded_file_table())
        keys.emplace_back(file.key);
    return keys;
}

std::string content_type_for(std::string_view key) {
    struct Type {
        std::string_view ending, type;
    };
    static constexpr Type types[] = {
        {".html", "text/html"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".ico", "image/x-icon"},
        {".woff2", "font/woff2"}, {".woff", "font/woff"}, {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"}, {".wasm", "application/wasm"},
    };
    // Case counts: "/a.PNG" matches no ending and gets the general binary type.
    for (const auto& t : types)
        if (key.ends_with(t.ending))
            return std::string(t.type);
    return "application/octet-stream";
}

AssetResponse serve_embedded_request(std::string_view path) {
    for (const std::string& candidate : request_candidates(path)) {
        if (!find_file(candidate))
            continue;
        auto body = lookup_embedded_file(candidate);
        if (!body)
            break;
        // The candidate picks the content type, not the requested path: "/library" answered by
        // "/index.html" goes out as text/html.
        return found(candidate, std::move(*body));
    }
    return not_found;
}

AssetResponse serve_folder_request(const std::filesystem::path& root, std::string_view path) {
    std::error_code ec;
    // folder_file compares real paths, so the root must be resolved too; under a root reached
    // through a link, no file would seem to lie inside.
    auto real_root = std::filesystem::canonical(root, ec);
    if (ec)
        return not_found;
    for (const std::string& candidate : request_candidates(path)) {
        auto file = folder_file(real_root, candidate);
        if (!file)
            continue;
        auto body = read_file(*file);
        if (!body.ok())
            break;
        return found(candidate, std::move(body).value());
    }
    return not_found;
}

namespace {

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// "https://host[:port]", or "http://" with a loopback host: the only forms
// a service address of the front end may take, and nothing that could end
// the directive or add another.
bool is_service_origin(std::string_view origin) {
    std::string_view rest;
    bool plain_http = false;
    if (origin.starts_with("https://"))
        rest = origin.substr(8);
    else if (origin.starts_with("http://"))
        rest = origin.substr(7), plain_http = true;
    else
        return false;
    std::string_view host = rest, port;
    // An IPv6 host has colons of its own, so it is matched before the search for the colon that
    // starts a port.
    if (rest.starts_with("[::1]")) {
        host = rest.substr(0, 5);
        port = rest.substr(5);
    } else if (auto colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char))
            return false;
    } else if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) {
        return false;
    }
    // The length includes the colon: ":8443" passes, while ":" and ":123456" do not.
    if (!port.empty() && (port.size() < 2 || port.size() > 6 ||
                          !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return false;
    return !plain_http || host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace

std::vector<std::string> read_connect_origins(std::string_view manifest) {
    std::vector<std::string> out;
    auto doc = parse_json_document(manifest);
    if (!doc.ok() || !doc->root().is_array())
        return out;
    // Unsuitable entries are dropped one by one; the rest keep their order.
    for (const auto& entry : doc->root())
        if (entry.is_string() && is_service_origin(entry.get_ref<const std::string&>()))
            out.push_back(entry.get<std::string>());
    return out;
}

// The origins are pasted in unchanged, so callers must pass filtered ones, as read_connect_origins
// returns them: a ";" inside one would start a new directive.
std::string content_security_policy(std::string_view media_origin, const std::vector<std::string>& connect_origins) {
    std::string media(media_origin);
    std::string connect = "'self' " + media;
    for (const auto& origin : connect_origins)
        connect += " " + origin;
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' blob: " +
           media + "; connect-src " + connect +
           "; frame-src 'none'; child-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
           "worker-src 'self' blob:";
}

}  // namespace qv
