#pragma once
// The front end compiled into the program: a table of Brotli streams keyed
// by "/path", served to the web view from app://localhost/.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct EmbeddedFile {
    std::string_view key;
    std::span<const unsigned char> stored;
    size_t plain_size;
};

// Defined by the generated source (tools/embed-web).
std::span<const EmbeddedFile> embedded_file_table();
std::span<const std::string_view> embedded_script_hashes();

// The plain bytes of one file, or nothing when the key is absent or its
// stream does not decompress.
std::optional<std::string> lookup_embedded_file(std::string_view key);
std::vector<std::string> embedded_file_keys();

struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    bool is_document = false;
};

// The request rule: drop one trailing "/", percent-decode, empty means
// index.html; try the key, then + ".html", + "/index.html", then
// "/index.html" itself; otherwise 404.
AssetResponse serve_embedded_request(std::string_view path);

// The same rule over a built front end on disk (automation runs only): a
// candidate counts only when it is a regular file whose real path stays
// inside root.
AssetResponse serve_folder_request(const std::filesystem::path& root, std::string_view path);

std::string content_type_for(std::string_view key);

// The front end's connect-sources.json (written by its build: the services
// its settings reach): the entries that are plain http(s) origins, plain
// http only for this machine.
std::vector<std::string> read_connect_origins(std::string_view manifest);

// The policy every document is served with; media comes from the loopback
// media server at media_origin (e.g. "http://127.0.0.1:40123"), and the page
// connects only to its own origin, that server and connect_origins.
std::string content_security_policy(std::string_view media_origin, const std::vector<std::string>& connect_origins);

}  // namespace qv
