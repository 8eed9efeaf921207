#pragma once
// File naming, checksums and clean-up for installer downloads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv {

// 64 lower-case hex digits, read in 64 KiB pieces. Errors: "Failed to open
// file for checksum {path}: {cause}", "Failed to read file for checksum
// {path}: {cause}".
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Removes every folder in root whose name does not begin with version + "-";
// plain files stay. Failures are only logged.
void cleanup_old_download_dirs(const std::filesystem::path& root, std::string_view version);

// Every character outside ASCII letters, digits, "-", "." and "_" becomes
// one "_"; an empty name becomes "installer-{index+1}.bin".
std::string artifact_file_name(std::string_view name, uint64_t index);

// The address's last path segment as written, "installer.bin" when there
// is none.
std::string installer_file_name_from_url(std::string_view url);

// Milliseconds since 1970; 0 for a clock set before it.
uint64_t now_unix_ms();

}  // namespace qv
