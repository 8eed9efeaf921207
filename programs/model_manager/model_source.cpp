/*
 * Turns the configured source text into a checked ModelSource and builds download addresses from
 * it. The parser sorts the text into empty, a plain path, or a URL that libcurl splits into parts.
 * Later checks look at those parts, and the base address is rebuilt from the parsed URL instead of
 * being copied from the input. The locality test runs the same parser, so both follow one set of
 * rules.
 */
#include "programs/model_manager/model_source.h"

#include <curl/curl.h>

#include <memory>

#include "host/core/utf8.h"

namespace qv::models {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// curl_url_get hands out memory that libcurl allocated, so it has to go back through curl_free;
// the destructor does this on every way out of part().
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    CurlText value;
    // A part the URL lacks and a part that cannot be decoded both come back empty, so callers only
    // test for emptiness.
    if (curl_url_get(url, which, &value.text, flags) != CURLUE_OK || !value.text)
        return {};
    return value.text;
}

Error refused(std::string_view text, std::string_view why) {
    return Error{"Unsupported model source \"" + utf8_lossy(text) + "\": " + std::string(why)};
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

Result<ModelSource> parse_model_source(std::string_view text) {
    ModelSource source;
    if (text.empty())
        return source;
    if (text.front() == '/') {
        source.kind = ModelSource::Kind::Folder;
        source.folder = std::filesystem::path(std::string(text)).lexically_normal();
        return source;
    }
    // c_str() below ends at the first NUL, so libcurl would judge only the text ahead of it.
    if (text.find('\0') != std::string_view::npos)
        return refused(text, "it contains a NUL character");

    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url)
        return Error{"Out of memory"};
    std::string owned(text);
    // Schemes unknown to libcurl still parse, so that the refusal further down can list what is
    // accepted. No default scheme is set, so "host/models" fails here.
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
        return refused(text, "not an absolute folder or URL");
    std::string scheme = ascii_lower(part(url.get(), CURLUPART_SCHEME));
    std::string host = ascii_lower(part(url.get(), CURLUPART_HOST));

    if (scheme == "file") {
        if (!host.empty() && host != "localhost")
            return refused(text, "a file URL must name a local folder");
        std::string path = part(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            return refused(text, "a file URL must name an absolute folder");
        source.kind = ModelSource::Kind::Folder;
        source.folder = std::filesystem::path(path).lexically_normal();
        return source;
    }
    if (!part(url.get(), CURLUPART_QUERY).empty() || !part(url.get(), CURLUPART_FRAGMENT).empty())
        return refused(text, "a base URL takes no query or fragment");
    if (scheme == "https") {
        source.kind = ModelSource::Kind::Web;
    } else if (scheme == "http") {
        // Plain http carries no integrity at all; it is only for a mirror on
        // this machine (tests, a local cache).
        if (host != "127.0.0.1")
            return refused(text, "http is only allowed for 127.0.0.1; use https");
        source.kind = ModelSource::Kind::Web;
    } else {
        return refused(text, "only a folder, file://, https:// or http://127.0.0.1 is accepted");
    }
    source.base_url = without_trailing_slashes(part(url.get(), CURLUPART_URL));
    source.loopback = host == "127.0.0.1";
    return source;
}

bool is_local_source(std::string_view text) {
    auto source = parse_model_source(text);
    return source.ok() && (source->kind == ModelSource::Kind::Folder || source->loopback);
}

std::string model_url(const ModelSource& source, const CatalogueEntry& entry) {
    std::string base = source.kind == ModelSource::Kind::Web ? source.base_url : entry.hub_base;
    // Escaping covers "/" as well, so the name stays one path segment: "a b.gguf" becomes
    // "a%20b.gguf".
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, entry.file_name.data(), static_cast<int>(entry.file_name.size())), curl_free);
    return without_trailing_slashes(base) + "/" + (escaped ? escaped.get() : entry.file_name);
}

}  // namespace qv::models
