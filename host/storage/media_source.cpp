/*
 * Decides whether a path may be used as a media source. A path in the session's set of opened
 * files is accepted as given; failing that, it must resolve to a regular file inside the signed-in
 * user's folder, and the resolved path is returned. A separate check picks out a downloaded file
 * whose item has no transcript yet and answers with that item's folder.
 */
#include "host/storage/media_source.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include <fmt/format.h>

#include "host/core/dir_handle.h"
#include "host/core/path_component.h"
#include "host/shell/active_user.h"
#include "host/storage/storage_paths.h"

namespace qv {

namespace fs = std::filesystem;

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
    // Both paths are resolved before they are compared, so a link or ".." inside the folder is
    // judged by where it leads. A path that does not exist already fails in realpath.
    if (!::realpath(path.c_str(), file) || !::realpath(user_dir->path.c_str(), folder) ||
        ::stat(file, &info) != 0 || !S_ISREG(info.st_mode) || !is_strictly_under(folder, file))
        return std::nullopt;
    return std::string(file);
}

bool is_downloaded_file_name(std::string_view name) {
    return name != metadata_file && name != "transcript.txt";
}

}  // namespace

std::optional<ItemFolder> downloaded_media_item(std::string_view user_id, std::string_view path) {
    auto user_dir = open_user_dir(user_id, false);
    if (!user_dir.ok())
        return std::nullopt;
    auto file = open_item_file(*user_dir, path, transcriptions_folder, is_downloaded_file_name);
    // Only Missing passes for transcript.txt: a folder or link of that name also rules the item
    // out.
    if (!file.ok() || entry_type_at(file->folder.get(), file->name) != EntryType::Regular ||
        entry_type_at(file->folder.get(), "transcript.txt") != EntryType::Missing)
        return std::nullopt;
    fs::path item = fs::path(std::string(path)).parent_path();
    // The recorded id must equal the folder's name: metadata naming 1700000000002 in folder
    // 1700000000001 is turned down.
    auto metadata = read_metadata_at(file->folder.get());
    // A transcription already started on it records where its audio came from.
    if (!metadata_text(metadata, "source") || !metadata_text(metadata, "url") ||
        metadata_text(metadata, "transcription_id") != path_text(item.filename()) ||
        metadata.contains("original_audio_path"))
        return std::nullopt;
    return ItemFolder{item.filename().string(), item};
}

Result<std::string> checked_media_source(SessionGrants& grants, UserContext& user, std::string_view path) {
    // The file's name only: the text reaches the window, a full path does not.
    auto refused = Error{fmt::format("File not allowed: {}. Choose it in the file dialog.",
                                     path_text(std::filesystem::path(std::string(path)).filename()))};
    // C calls stop at a NUL, so "a.mp3\0x" would be checked as "a.mp3".
    if (path.empty() || path.find('\0') != std::string_view::npos)
        return refused;
    std::string wanted(path);
    // The match is on exact text; another spelling of a picked file, or a failed lookup, falls
    // through to the folder check.
    auto picked = grants.opened_files.with([&](const std::set<std::string>& files) { return files.contains(wanted); });
    if (picked.ok() && *picked)
        return wanted;
    if (auto inside = inside_user_tree(user, wanted))
        return *inside;
    return refused;
}

}  // namespace qv
