// yt_dlp: fetches the audio behind a link by handing the host's arguments to
// the system's yt-dlp command, whose own output already carries the progress
// lines the host reads. The process is replaced by yt-dlp, so its exit
// status, its streams and a kill of the process group reach it unchanged.
//
// Arguments: yt-dlp options, then "--" and exactly one http(s) link. The
// link check is repeated here so the program is safe however it is started.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "programs/yt_dlp/link.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (auto refused = qv::programs::check_download_arguments(args)) {
        std::fprintf(stderr, "%s\n", refused->c_str());
        return 2;
    }
    auto tool = qv::programs::find_downloader(getenv("PATH") ? getenv("PATH") : "");
    if (!tool) {
        std::fprintf(stderr, "yt-dlp is not installed\n");
        return 127;
    }
    std::vector<std::string> full = qv::programs::downloader_argv(*tool, args);
    std::vector<char*> raw;
    for (auto& arg : full)
        raw.push_back(arg.data());
    raw.push_back(nullptr);
    execv(full[0].c_str(), raw.data());
    std::fprintf(stderr, "Failed to start yt-dlp: %s\n", std::strerror(errno));
    return 127;
}
