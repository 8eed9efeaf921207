/*
 * Checks the arguments for a download, finds yt-dlp in PATH and builds its command line. The
 * checks return a message when they refuse and nothing when they accept.
 */
#include "programs/yt_dlp/link.h"

#include <unistd.h>

#include <algorithm>

namespace qv::programs {

bool is_download_link(std::string_view url) {
    size_t rest = 0;
    std::string head(url.substr(0, 8));
    for (char& c : head)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    // rest is where the host begins; 0 means neither scheme matched.
    if (head.starts_with("https://"))
        rest = 8;
    else if (head.starts_with("http://"))
        rest = 7;
    if (rest == 0 || rest == url.size() || url[rest] == '/')
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        // Without the cast, bytes above 0x7f could be negative and count as control characters.
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
}

std::optional<std::string> check_download_arguments(const std::vector<std::string>& args) {
    // The size test comes first, because size() - 2 would wrap around for shorter lists.
    if (args.size() < 2 || args[args.size() - 2] != "--")
        return "Usage: yt_dlp [options] -- LINK";
    if (std::count(args.begin(), args.end(), "--") != 1)
        return "Usage: yt_dlp [options] -- LINK";
    if (!is_download_link(args.back()))
        return "Only http and https links can be downloaded";
    return std::nullopt;
}

std::optional<std::string> find_downloader(std::string_view path_variable) {
    size_t start = 0;
    while (start <= path_variable.size()) {
        size_t end = path_variable.find(':', start);
        if (end == std::string_view::npos)
            end = path_variable.size();
        std::string_view dir = path_variable.substr(start, end - start);
        // Empty and relative entries are skipped, so the current folder is never searched.
        if (!dir.empty() && dir.front() == '/') {
            std::string candidate = std::string(dir) + "/yt-dlp";
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::vector<std::string> downloader_argv(const std::string& program, const std::vector<std::string>& args) {
    // The option goes first, since after the "--" in args it would be read as a link.
    std::vector<std::string> out{program, "--ignore-config"};
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

}  // namespace qv::programs
