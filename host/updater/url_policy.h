#pragma once
// The part of WHATWG URL parsing the updater needs (no base URL, absolute
// addresses only), and the policy over which addresses it may talk to.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "host/core/result.h"

namespace qv {

struct WebUrl {
    std::string scheme;               // ASCII lower case
    std::optional<std::string> host;  // serialised: domains in ASCII lower case, "[v6]", dotted IPv4
    std::optional<uint16_t> port;     // none for the scheme's default port
    bool has_credentials = false;
    bool opaque_path = false;         // "mailto:x": the address cannot be a base
    std::vector<std::string> path;    // segments as serialised (percent-escapes kept)
    std::optional<std::string> query; // as serialised, without the "?"
};

// The address written back from its parts: scheme, host, port, path and
// query; credentials and the fragment are never written.
std::string serialize_web_url(const WebUrl& url);

// An address the updater may fetch: href is the parsed and re-serialised
// form, the only text handed to the HTTP client.
struct UpdateUrl {
    std::string href;
    std::string scheme;  // ASCII lower case
    std::string host;    // ASCII lower case, as serialised
    uint16_t port = 0;   // the scheme's default when the address names none
};

// Errors are the parser's short descriptions ("relative URL without a
// base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid international domain name", "invalid
// domain character").
Result<WebUrl> parse_web_url(std::string_view input);

// https for any host, http only for "localhost" or "127.0.0.1", and the
// host on UPDATE_ALLOWED_HOSTS when that list is set and not empty. label is
// "update API" or "installer". Backslashes, user info and control
// characters are refused outright, and so is an address that libcurl's own
// parser reads with another scheme, host or port: what is checked here is
// exactly what is fetched.
Result<UpdateUrl> validate_update_url(std::string_view url, std::string_view label);

// Hands the checked address to a libcurl handle through libcurl's URL API;
// the handle keeps using the returned object, so it must outlive the
// transfer.
struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
Result<CurlUrl> bind_update_url(CURL* curl, const UpdateUrl& url);

// The address with any user name and password replaced, for diagnostics.
std::string withhold_credentials(std::string_view url);

}  // namespace qv
