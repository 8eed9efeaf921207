/*
 * Starts a program with its standard streams redirected, feeds and drains it, and turns its end
 * into one exit code; it also locates tools on disk. Starting makes the pipes, forks and hands the
 * parent's ends to the handle. Communicating then runs a single poll loop over those ends until
 * both outputs close, and reaps the process. The handle's descriptors and pid are set to -1 once
 * closed or reaped, which tells the destructor what is left to clean up.
 */
#include "programs/common/child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qv::programs {
namespace {

constexpr size_t kept_error_bytes = 16 * 1024;

// Reads errno, so it must run before any cleanup call that could change it; the failure paths
// build the text first and close the pipes after.
std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Folders usually carry the execute bit too, so access alone would accept them.
bool is_executable_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

Result<Child> Child::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                           bool feed_input) {
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd >= 0) ::close(fd);
    };
    if ((feed_input && ::pipe2(in_pipe, O_CLOEXEC) != 0) || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const auto text = errno_text("pipe");
        close_all();
        return error(text);
    }
    // The parent's end never blocks, so feeding and reading share one loop.
    if (feed_input && ::fcntl(in_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        const auto text = errno_text("fcntl");
        close_all();
        return error(text);
    }
    // Everything the child needs is built before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<std::string> storage;
    storage.reserve(args.size() + 1);
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of storage, so storage must not change from here until
    // execv.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        const auto text = errno_text("fork");
        close_all();
        return error(text);
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that, and the child leaves.
        if (::getppid() != parent) ::_exit(127);
        const int in_fd = feed_input ? in_pipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // The copies dup2 makes lack the close-on-exec flag, so they outlive execv while the
        // original pipe ends close.
        if (in_fd < 0 || ::dup2(in_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        static const char msg[] = "cannot run the program\n";
        // Descriptor 2 is the error pipe by now, so this text reaches the parent as error output,
        // along with exit code 127.
        [[maybe_unused]] auto n = ::write(2, msg, sizeof msg - 1);
        ::_exit(127);
    }
    // The parent must drop the child's ends: while it held a write end itself, reading would never
    // meet the end of the output.
    if (feed_input) ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    return Child(pid, in_pipe[1], out_pipe[0], err_pipe[0]);
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), in_fd_(other.in_fd_), out_fd_(other.out_fd_), err_fd_(other.err_fd_),
      err_(std::move(other.err_)) {
    // Emptying the source keeps its destructor from killing the child or closing descriptors that
    // now belong here.
    other.pid_ = -1;
    other.in_fd_ = other.out_fd_ = other.err_fd_ = -1;
}

Child::~Child() {
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void Child::widen_output_pipe(int bytes) {
    if (out_fd_ >= 0) ::fcntl(out_fd_, F_SETPIPE_SZ, bytes);
}

Result<int> Child::communicate(const std::function<void(std::string_view)>& on_output) {
    return communicate(std::string_view{}, on_output);
}

Result<int> Child::communicate(std::string_view input, const std::function<void(std::string_view)>& on_output) {
    char buf[64 * 1024];
    // With nothing to send, closing at once gives the child end of file instead of a wait for
    // input.
    if (input.empty()) close_fd(in_fd_);
    while (out_fd_ >= 0 || err_fd_ >= 0) {
        pollfd fds[3];
        nfds_t n = 0;
        if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
        if (in_fd_ >= 0) fds[n++] = {in_fd_, POLLOUT, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return error(errno_text("poll"));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].fd == in_fd_) {
                if (!(fds[i].revents & (POLLOUT | POLLHUP | POLLERR))) continue;
                // The pipe may take only part of the input; the rest stays in the view for a later
                // round of poll.
                const ssize_t put = ::write(in_fd_, input.data(), input.size());
                if (put < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                // A child that closed its input (EPIPE) keeps its output.
                if (put <= 0) input = {};
                else input.remove_prefix(size_t(put));
                if (input.empty()) close_fd(in_fd_);
                continue;
            }
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            const bool is_out = fds[i].fd == out_fd_;
            // End of file and a read error both retire this pipe, and the outer loop stops once
            // both are retired.
            if (got <= 0) {
                close_fd(is_out ? out_fd_ : err_fd_);
                continue;
            }
            if (is_out) {
                on_output(std::string_view(buf, size_t(got)));
            } else {
                err_.append(buf, size_t(got));
                // Trimming waits until 32 KiB is passed and then cuts to 16 KiB, so the text is
                // not shifted on each chunk.
                if (err_.size() > 2 * kept_error_bytes) err_.erase(0, err_.size() - kept_error_bytes);
            }
        }
    }
    // Input may still be open if the child closed its outputs first; a child reading until end of
    // file would otherwise keep waitpid waiting forever.
    close_fd(in_fd_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return error(errno_text("waitpid"));
    }
    // The system may reuse a reaped pid, so the destructor must no longer signal it.
    pid_ = -1;
    // A child killed by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::optional<std::filesystem::path> find_tool(std::string_view name) {
    if (const char* dir = std::getenv("FFMPEG_DIR"); dir && *dir) {
        auto candidate = std::filesystem::path(dir) / name;
        if (is_executable_file(candidate)) return candidate;
    }
    return find_on_path(name);
}

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        // An empty entry means the working folder; never run tools from there.
        if (!entry.empty() && entry.front() == '/') {
            auto candidate = std::filesystem::path(entry) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        // The last entry has no colon, and npos + 1 wraps to 0, so going on would remove nothing
        // and loop forever.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace qv::programs
