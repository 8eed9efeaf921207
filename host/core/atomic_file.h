#pragma once
// Files the program writes are replaced atomically (temp file in the same
// folder, fsync, rename) and changed under a process-wide per-path lock.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

// Replaces path with content; creates no parent folder. The error text is
// the system's description of what failed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);

// Copies a regular file (links followed) into place under a temporary name
// and renames it, so target never holds a half-written copy. Anything else
// (a folder, a FIFO that would block, a device) is refused.
Status copy_regular_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// The process-wide lock of one file path (by its absolute lexical form):
// hold it across a load-change-save so concurrent writers lose nothing.
std::mutex& file_lock(const std::filesystem::path& path);

}  // namespace qv
