#include "host/shell/show_in_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv {

namespace {

namespace fs = std::filesystem;

// Starts argv[0] from PATH in its own process group with stdin from
// /dev/null and no descriptor of ours beyond stdout and stderr. A detached
// thread reaps it so no zombie stays behind, while the caller goes on.
Status spawn_detached(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t no_signals, defaults;
    sigemptyset(&no_signals);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return Error{std::strerror(rc)};

    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace

Status show_in_folder(std::string_view path_text) {
    // The system would read a path with a NUL as a shorter, different path.
    if (path_text.find('\0') != std::string_view::npos)
        return Error{"Folder does not exist"};
    fs::path path{std::string(path_text)};
    std::error_code ec;
    fs::path target = path;
    auto status = fs::status(path, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) {
        target = path.parent_path();
        if (target.empty())
            target = ".";
    }
    auto target_status = fs::status(target, ec);
    if (ec || !fs::is_directory(target_status))
        return Error{"Folder does not exist"};

    // Absolute, so a folder named like an option or a URL ("-x", "http:y")
    // still reaches the file manager as a folder.
    fs::path absolute = fs::absolute(target, ec);
    if (ec)
        return Error{"Failed to open folder: " + ec.message()};
    TRY_PREFIX("Failed to open folder: ", spawn_detached({"xdg-open", absolute.string()}));
    return {};
}

}  // namespace qv
