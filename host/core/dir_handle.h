#pragma once
// Walking a folder tree by handles. Every step below a folder already open
// is taken without following a link, so what was checked is what is read,
// written or removed, even while someone swaps links in along the way.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>

#include "host/core/result.h"
#include "host/core/unique_fd.h"

namespace qv {

// A folder the user chose (links on the way are followed).
Result<UniqueFd> open_dir(const std::filesystem::path& path);

// Opens relative (one or more parts, never "..", never absolute) below dir
// without following a link anywhere on the way or at its end: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, one
// O_NOFOLLOW step per part otherwise. An empty path reopens dir itself.
// Errors are the system's text ("Too many levels of symbolic links" for a
// link).
Result<UniqueFd> open_beneath(int dir, const std::filesystem::path& relative, int flags = O_RDONLY | O_DIRECTORY,
                              unsigned mode = 0);

// Tests walk both ways: false takes the step-by-step walk even where the
// kernel has openat2.
void set_openat2_enabled(bool enabled);

// Creates the missing folders of relative below dir (new ones with mode),
// never through a link, and answers the handle of the last.
Result<UniqueFd> make_dirs_beneath(int dir, const std::filesystem::path& relative, unsigned mode = 0700);

enum class EntryType { Missing, Directory, Regular, Link, Other };

// What name is in dir, links not followed.
EntryType entry_type_at(int dir, std::string_view name);

struct DirEntry {
    std::string name;
    EntryType type;
};

// The entries of a folder ("." and ".." left out), in listing order, each
// typed without following links.
Result<std::vector<DirEntry>> list_dir(int dir);

// Copies everything left to read from one open file into another.
Status copy_fd_contents(int from, int to);

// Removes name from dir: a file or a link as itself, a folder with all it
// holds, every level opened without following links. Nothing there is
// success. Goes on past entries it cannot remove and answers the first
// failure.
Status remove_tree_at(int dir, std::string_view name);

}  // namespace qv
