#include "host/storage/media_source.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include <fmt/format.h>

#include "host/core/path_component.h"
#include "host/shell/active_user.h"
#include "host/storage/storage_paths.h"

namespace qv {

namespace {

// A regular file strictly inside the signed-in user's folder, resolved.
std::optional<std::string> inside_user_tree(UserContext& user, const std::string& path) {
    auto user_id = require_active_user(user);
    if (!user_id.ok())
        return std::nullopt;
    // A user folder that is a link is no folder of the user's own.
    auto user_dir = open_user_dir(*user_id, false);
    if (!user_dir.ok())
        return std::nullopt;
    char file[PATH_MAX];
    char folder[PATH_MAX];
    struct stat info {};
    if (!::realpath(path.c_str(), file) || !::realpath(user_dir->path.c_str(), folder) ||
        ::stat(file, &info) != 0 || !S_ISREG(info.st_mode) || !is_strictly_under(folder, file))
        return std::nullopt;
    return std::string(file);
}

}  // namespace

Result<std::string> checked_media_source(SessionGrants& grants, UserContext& user, std::string_view path) {
    auto refused = Error{fmt::format("File not allowed: {}. Choose it in the file dialog.", path_text(std::string(path)))};
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return refused;
    std::string wanted(path);
    auto picked = grants.opened_files.with([&](const std::set<std::string>& files) { return files.contains(wanted); });
    if (picked.ok() && *picked)
        return wanted;
    if (auto inside = inside_user_tree(user, wanted))
        return *inside;
    return refused;
}

}  // namespace qv
