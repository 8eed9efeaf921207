#pragma once
// Argument checks and the command line for the system's yt-dlp.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::programs {

// True for an absolute http or https link without white space or control
// characters.
bool is_download_link(std::string_view url);

// Why the arguments are refused: the last two must be "--" and a link, and
// no other "--" may come before.
std::optional<std::string> check_download_arguments(const std::vector<std::string>& args);

// The first absolute PATH entry holding an executable "yt-dlp".
std::optional<std::string> find_downloader(std::string_view path_variable);

// The program, "--ignore-config" (a user's config file could add options
// such as --exec), then args.
std::vector<std::string> downloader_argv(const std::string& program, const std::vector<std::string>& args);

}  // namespace qv::programs
