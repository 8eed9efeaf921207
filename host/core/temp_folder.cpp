/*
 * Creates a uniquely named folder and ties its removal to one owning object, with ownership passed
 * on by move.
 */
#include "host/core/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace qv {

namespace fs = std::filesystem;

Result<TempFolder> TempFolder::create(std::string_view prefix) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
        return Error{ec.message()};
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the X's in pattern, which then holds the real path.
    if (!::mkdtemp(pattern.data()))
        return Error{std::error_code(errno, std::generic_category()).message()};
    return TempFolder(pattern);
}

// A moved-from path has no guaranteed value; clearing it keeps the old handle from deleting the
// folder.
TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFolder::~TempFolder() {
    std::error_code ignored;
    if (!path_.empty())
        fs::remove_all(path_, ignored);
}

}  // namespace qv
