#pragma once
// The part of WHATWG URL parsing the updater needs (no base URL, absolute
// addresses only), and the policy over which addresses it may talk to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"

namespace qv {

struct WebUrl {
    std::string scheme;               // ASCII lower case
    std::optional<std::string> host;  // serialised: domains in ASCII lower case, "[v6]", dotted IPv4
    std::optional<uint16_t> port;     // none for the scheme's default port
    bool has_credentials = false;
    bool opaque_path = false;         // "mailto:x": the address cannot be a base
    std::vector<std::string> path;    // segments as serialised (percent-escapes kept)
};

// Errors are the parser's short descriptions ("relative URL without a
// base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid international domain name", "invalid
// domain character").
Result<WebUrl> parse_web_url(std::string_view input);

// https for any host, http only for "localhost" or "127.0.0.1", and the
// host on UPDATE_ALLOWED_HOSTS when that list is set and not empty. label is
// "update API" or "installer".
Status validate_update_url(std::string_view url, std::string_view label);

}  // namespace qv
