#pragma once
// Files the program writes are replaced atomically (temp file in the same
// folder, fsync, rename) and changed under a process-wide per-path lock.
// A temp file is ".<name>.tmp-XXXXXX", flock-held by its writer until it is
// renamed, so one left by a killed save can be told from one being written.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

// Replaces path with content; creates no parent folder. The error text is
// the system's description of what failed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode = 0644);
// The same for name inside the folder open as dir; a link in name's place
// is replaced, never written through.
Status write_file_atomic_at(int dir, std::string_view name, std::string_view content, unsigned mode = 0600);

// Copies a regular file (links followed) into place under a temporary name
// and renames it, so target never holds a half-written copy. Anything else
// (a folder, a FIFO that would block, a device) is refused. The copy is
// private to the user (0600).
Status copy_regular_file_atomic(const std::filesystem::path& source, const std::filesystem::path& target);

// The whole file as bytes.
Result<std::string> read_file(const std::filesystem::path& path);

// The process-wide lock of one file path (by its absolute lexical form):
// hold it across a load-change-save so concurrent writers lose nothing.
std::mutex& file_lock(const std::filesystem::path& path);

// A temp name of ours: ".<name>.tmp-XXXXXX", or ".<name>.partial" of
// copies by earlier versions.
bool is_interrupted_save_name(std::string_view name);

// Removes our temp files of saves that never finished, in dir and in its
// folders down to depth levels below (links never followed): only regular
// files with our temp names that no writer holds and that have not changed
// for a few seconds. Answers how many went.
size_t remove_interrupted_saves(int dir, int depth);

}  // namespace qv
