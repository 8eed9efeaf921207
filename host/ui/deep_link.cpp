/*
 * Parses the single argument after the program path with GLib and returns it written out again,
 * but only if its scheme is on the caller's list.
 */
#include "host/ui/deep_link.h"

#include <algorithm>

#include <glib.h>

namespace qv {

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
    if (args.size() != 2)
        return std::nullopt;
    GError* error = nullptr;
    GUri* uri = g_uri_parse(args[1].c_str(), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::string scheme = g_uri_get_scheme(uri);
    std::optional<std::string> out;
    // GLib lower-cases the scheme while parsing, so the entries in schemes must be lower case to
    // match.
    if (std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) {
        char* text = g_uri_to_string(uri);
        out = text;
        g_free(text);
    }
    g_uri_unref(uri);
    return out;
}

}  // namespace qv
