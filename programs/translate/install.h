#pragma once
// Installing a language pair: its Debian package through PackageKit's
// command-line client, which asks the desktop for permission itself.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.h"

namespace qv::translation {

// pkcon's progress as it prints it when not on a terminal: "Percentage:\t40"
// and "Status:\tDownloading packages". Other lines give none.
struct PackageProgress {
    std::optional<unsigned> percent;
    std::optional<std::string> status;
};
PackageProgress read_pkcon_line(std::string_view line);

// "install -y <package>".
std::vector<std::string> pkcon_arguments(std::string_view package);

// Runs pkcon (found on PATH) for package; progress(percent, message) for
// each progress line. Errors: no pkcon (naming the package to install by
// hand) or pkcon's own failure with the end of its output.
Status install_package(std::string_view package, const std::function<void(unsigned, std::string_view)>& progress);

}  // namespace qv::translation
