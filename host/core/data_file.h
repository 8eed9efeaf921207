#pragma once
// Reading the program's own data files (settings.json, workspaces.json,
// metadata.json, transcripts, segment files, download records). A link in
// the file's place is not followed, a FIFO or device is refused instead of
// blocking or streaming without end, and the size is capped, so a
// hand-edited or planted file can neither hang nor swell the host.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "host/core/result.h"
#include "host/core/unique_fd.h"

namespace qv {

// JSON records: settings, workspaces, item metadata, download records.
inline constexpr size_t record_file_limit = size_t{4} << 20;
// Transcripts and subtitle segment files.
inline constexpr size_t document_file_limit = size_t{64} << 20;

// The whole regular file name in dir (or at path), at most limit bytes.
// Errors: the system's text (a link reads "Too many levels of symbolic
// links"), "not a regular file", "file too large (over N MiB)".
Result<std::string> read_data_file_at(int dir, std::string_view name, size_t limit);
Result<std::string> read_data_file(const std::filesystem::path& path, size_t limit);

// The same for a file already open.
Result<std::string> read_regular_fd(int fd, size_t limit);
// The same when the caller has just taken the file's fstat (info).
Result<std::string> read_regular_fd(int fd, const struct stat& info, size_t limit);

// Opens a regular file by its real path (one with no link on it) for
// reading without waiting: a link swapped in anywhere on the way, a FIFO or
// a device is refused ("not a regular file", or the system's text).
Result<UniqueFd> open_real_regular_file(const std::filesystem::path& real);

}  // namespace qv
