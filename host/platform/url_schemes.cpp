/*
 * Makes a program the user's handler for a set of URL schemes by writing files under the user data
 * folder and running xdg-mime. register_url_schemes drives it: it checks the input by building the
 * entry text once, installs the icon, writes the entry, then starts xdg-mime for one scheme after
 * another through run_program, which blocks the caller while the child runs. Errors travel back as
 * text in Result or Status values. HOME, XDG_DATA_HOME and PATH are consulted at call time, so a
 * changed environment takes effect on the next call.
 */
#include "host/platform/url_schemes.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "host/core/atomic_file.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"

// POSIX leaves this declaration to the program. run_program passes the live environment on, so
// changes made with setenv reach the child.
extern char** environ;

namespace qv {

namespace fs = std::filesystem;

namespace {

// Counted for each run on its own, so registering two schemes can use it twice.
constexpr auto xdg_mime_time_limit = std::chrono::seconds(20);
constexpr size_t max_error_output = 2000;

std::string errno_text(int err) { return std::strerror(err); }

// Lower case only: "web+app" passes, "Web" and "1brevin" do not. The name is pasted into the
// entry's MimeType list, so ";", "/" and line breaks must not get through.
bool is_scheme_name(std::string_view scheme) {
    if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z'))
        return false;
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

bool has_control_characters(std::string_view text) {
    // unsigned matters: as signed chars, bytes from 0x80 up would be negative, and the UTF-8 bytes
    // of "é" would count as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Closes its descriptor at the end of the scope. A copy would close the same number twice, so pass
// it by reference.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0)
            ::close(fd);
        // Lets reset be called early, as run_program does with the write end, without the
        // destructor closing the number again.
        fd = -1;
    }
};

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// Runs argv (looked up on PATH) with no shell, its error output captured,
// in its own process group so a stuck run can be ended whole.
Status run_program(const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // Close-on-exec keeps stray copies of the pipe out of started programs; a leftover write end
    // would hold back the end of file that the read loop waits for.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return Error{errno_text(errno)};
    Fd read_end{pipe_fds[0]}, write_end{pipe_fds[1]};

    SpawnActions actions;
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate made by dup2 does not inherit close-on-exec, so it stays open in the program
    // as its error output.
    posix_spawn_file_actions_adddup2(&actions.actions, write_end.fd, STDERR_FILENO);
    SpawnAttributes attributes;
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what makes kill(-pid)
    // below reach the child's own helpers too.
    posix_spawnattr_setpgroup(&attributes.attributes, 0);

    std::vector<char*> args;
    // The pointers refer to argv's own strings, so argv must stay unchanged until the spawn; the
    // list must end with a null pointer.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, args[0], &actions.actions, &attributes.attributes, args.data(), environ);
    // The parent's copy has to go before reading starts, or the pipe would never report end of
    // file and each run would last until the deadline.
    write_end.reset();
    // posix_spawnp returns the error number itself, so errno is not consulted here.
    if (spawned != 0)
        return Error{fmt::format("cannot start {}: {}", argv[0], errno_text(spawned))};

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + xdg_mime_time_limit;
    bool timed_out = false;
    for (;;) {
        // Worked out afresh each round, so signals and trickling output cannot stretch the limit.
        // The cast drops fractions: with 0.6 ms left the count is 0 and the run has timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd poller{read_end.fd, POLLIN, 0};
        int ready = ::poll(&poller, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[1024];
        ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Reading goes on past the limit, with the bytes dropped, so that a talkative child never
        // blocks on a full pipe. The size is tested before appending: 1999 bytes may still grow by
        // 1024 to 3023.
        if (output.size() < max_error_output)
            output.append(buffer, static_cast<size_t>(n));
    }
    // Must come before waitpid, which would otherwise wait for the stuck child.
    if (timed_out)
        ::kill(-pid, SIGKILL);
    int status = 0;
    // The child is reaped after a timeout as well, so no zombie stays behind; a signal merely
    // restarts the wait.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out)
        return Error{fmt::format("{} did not finish in time", argv[0])};

    // Trimmed because the text ends a one-line message: "cannot set x\n" becomes the detail ":
    // cannot set x".
    output = std::string(trim_unicode_whitespace(utf8_lossy(output)));
    std::string detail = output.empty() ? "" : ": " + output;
    if (WIFSIGNALED(status))
        return Error{fmt::format("{} ended by signal {}{}", argv[0], WTERMSIG(status), detail)};
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Error{fmt::format("{} exited with status {}{}", argv[0], WEXITSTATUS(status), detail)};
    return {};
}

// HOME wins when absolute; unset, empty or relative values fall through to the password database,
// and without an absolute path there either the result is empty.
std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return fs::path(home);
    struct passwd* entry = ::getpwuid(::getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return fs::path(entry->pw_dir);
    return std::nullopt;
}

Result<fs::path> user_data_dir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        return fs::path(data);
    auto home = home_dir();
    if (!home)
        return Error{"no home folder for the desktop entry"};
    return *home / ".local" / "share";
}

// The entry's icon name: the desktop file's name without ".desktop".
std::string icon_name(const UrlSchemeRegistration& registration) {
    std::string_view name = registration.desktop_file_name;
    if (name.ends_with(".desktop"))
        name.remove_suffix(std::string_view(".desktop").size());
    return std::string(name);
}

// The PNG and the folder are worked out before anything is created, so a failure in either leaves
// the disk untouched. The file name comes from icon_name, as does the entry's Icon key, and the
// two must agree for the icon to be found.
Status install_icon(const UrlSchemeRegistration& registration) {
    auto png = TRY(platform::icon_png(registration.icon));
    auto dir = TRY(user_icon_dir(registration.icon.size));
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return Error{fmt::format("cannot create {}: {}", dir.string(), ec.message())};
    auto file = dir / (icon_name(registration) + ".png");
    if (auto written = write_file_atomic(file, png, 0644); !written.ok())
        return Error{fmt::format("cannot write {}: {}", file.string(), written.error())};
    return {};
}

}  // namespace

Result<fs::path> user_applications_dir() { return TRY(user_data_dir()) / "applications"; }

Result<fs::path> user_icon_dir(int size) {
    auto folder = fmt::format("{}x{}", size, size);
    return TRY(user_data_dir()) / "icons" / "hicolor" / folder / "apps";
}

Result<std::string> desktop_exec_argument(std::string_view program) {
    if (program.empty() || program[0] != '/')
        return Error{fmt::format("program path is not absolute: {}", program)};
    if (!is_valid_utf8(program))
        return Error{"program path is not UTF-8"};
    if (has_control_characters(program))
        return Error{"program path contains control characters"};
    // "%%" is the rule, but GIO looks for the program before expanding it
    // and drops the entry, so such a path is refused instead.
    if (program.find('%') != std::string_view::npos)
        return Error{"program path contains a percent sign"};
    // Quoting of the Exec key first, then the escaping of string values,
    // which doubles every backslash again.
    std::string quoted = "\"";
    for (char c : program) {
        // These four keep a special meaning inside double quotes.
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // For one backslash in the path, quoting gives two and this pass four; a "$" becomes "\$" and
    // then "\\$". Swapping the passes would give three backslashes for the first case.
    for (char c : quoted) {
        if (c == '\\')
            value += '\\';
        value += c;
    }
    return value;
}

Result<std::string> desktop_entry_text(const UrlSchemeRegistration& registration) {
    auto exec = TRY(desktop_exec_argument(registration.program.string()));
    // A line break in the name would end the Name line and let the rest be read as further keys.
    if (registration.application_name.empty() || has_control_characters(registration.application_name) ||
        !is_valid_utf8(registration.application_name))
        return Error{"invalid application name"};
    std::string mime_types;
    for (const auto& scheme : registration.schemes) {
        if (!is_scheme_name(scheme))
            return Error{fmt::format("invalid URL scheme: {}", scheme)};
        // Each item carries its own ";", the last included, as the list format expects.
        mime_types += "x-scheme-handler/" + scheme + ";";
    }
    // Either a whole line with its line break or nothing, so an entry without an icon has no blank
    // line.
    std::string icon = registration.icon.usable() ? "Icon=" + icon_name(registration) + "\n" : "";
    return fmt::format("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name={}\n"
                       "{}"
                       "Exec={} %u\n"
                       "Terminal=false\n"
                       "NoDisplay=true\n"
                       "MimeType={}\n",
                       registration.application_name, icon, exec, mime_types);
}

Status register_url_schemes(const UrlSchemeRegistration& registration) {
    const auto& name = registration.desktop_file_name;
    // ".desktop" is 8 characters long, so the size test refuses the bare suffix, while "a.desktop"
    // with 9 passes.
    if (!is_safe_component(name) || name.size() <= 8 || name.substr(name.size() - 8) != ".desktop")
        return Error{fmt::format("invalid desktop file name: {}", name)};
    (void)TRY(desktop_entry_text(registration));
    // The entry names the icon only once it is in place; without it the
    // links still work.
    UrlSchemeRegistration used = registration;
    Status icon_installed;
    if (used.icon.usable())
        icon_installed = install_icon(used);
    // Clearing the icon in the copy drops the Icon line from the text built next; the error itself
    // is kept for the end.
    if (!icon_installed.ok())
        used.icon = {};
    auto text = TRY(desktop_entry_text(used));
    auto dir = TRY(user_applications_dir());
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return Error{fmt::format("cannot create {}: {}", dir.string(), ec.message())};
    if (auto written = write_file_atomic(dir / name, text, 0644); !written.ok())
        return Error{fmt::format("cannot write {}: {}", (dir / name).string(), written.error())};
    // Runs after the entry is on disk, since the handler is set by the entry's file name. When a
    // later scheme fails, the earlier ones stay set.
    for (const auto& scheme : registration.schemes) {
        auto mime = "x-scheme-handler/" + scheme;
        if (auto ran = run_program({"xdg-mime", "default", name, mime}); !ran.ok())
            return Error{fmt::format("{}: {}", scheme, ran.error())};
    }
    // Reported last, so an error starting with "icon: " means that the entry was written and the
    // schemes were set.
    if (!icon_installed.ok())
        return Error{"icon: " + icon_installed.error()};
    return {};
}

Result<fs::path> current_program_path() {
    std::error_code ec;
    // The link gives an absolute path, as desktop_exec_argument demands; argv[0] could be relative
    // or a bare name.
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Error{ec.message()};
    return path;
}

}  // namespace qv
