/*
 * Vets single names and whole paths. The id checks look at characters alone; the containment
 * checks share one walk over path components and differ in whether the paths are first resolved on
 * disk and whether equality counts.
 */
#include "host/core/path_component.h"

#include <algorithm>

namespace qv {

namespace fs = std::filesystem;

bool is_safe_component(std::string_view id) {
    if (id.empty() || id == "." || id == "..")
        return false;
    return std::none_of(id.begin(), id.end(), [](char c) { return c == '/' || c == '\\' || c == ':' || c == '\0'; });
}

Status check_component(std::string_view id, std::string_view what) {
    if (!is_safe_component(id))
        return Error{std::string("Invalid ") + std::string(what) + ": " + std::string(id)};
    return {};
}

std::string last_path_component(std::string_view path) {
    // A lone "/" is kept, and its filename is then empty.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return fs::path(path).filename().string();
}

bool is_item_id(std::string_view id) {
    return !id.empty() && id.size() <= 20 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Walks both normalised paths in step, so "/data/user" is not within "/data/u": the parts "user"
// and "u" differ.
bool lexically_within(const fs::path& parent, const fs::path& child, bool allow_equal) {
    auto p = parent.lexically_normal();
    auto c = child.lexically_normal();
    // Strip a trailing separator so "a/" and "a" compare alike.
    if (!p.has_filename() && p.has_parent_path())
        p = p.parent_path();
    if (!c.has_filename() && c.has_parent_path())
        c = c.parent_path();
    auto pi = p.begin();
    auto ci = c.begin();
    for (; pi != p.end(); ++pi, ++ci) {
        if (ci == c.end() || *pi != *ci)
            return false;
    }
    if (ci == c.end())
        return allow_equal;
    // Normalising leaves leading ".." parts in relative paths: with parent ".." and child "../..",
    // the leftover ".." climbs out.
    for (; ci != c.end(); ++ci)
        if (*ci == "..")
            return false;
    return true;
}

fs::path resolve_existing_prefix(const fs::path& path) {
    std::error_code ec;
    auto absolute = fs::absolute(path, ec);
    if (ec)
        return path.lexically_normal();
    // weakly_canonical lets the tail be missing, so a file about to be created can be checked.
    return fs::weakly_canonical(absolute, ec);
}

}  // namespace

bool is_strictly_under(const fs::path& parent, const fs::path& child) {
    return lexically_within(parent, child, false);
}

bool resolves_under(const fs::path& parent, const fs::path& child) {
    return lexically_within(resolve_existing_prefix(parent), resolve_existing_prefix(child), true);
}

}  // namespace qv
