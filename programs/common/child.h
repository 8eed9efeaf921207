#pragma once
// Children of a back-end program stay in the program's own process group, so
// the host's cancel (a kill of that group) ends them too; they also die with
// the program if it is killed alone.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "host/core/result.h"

namespace qv::programs {

// A running child with its standard output and error on pipes and standard
// input on /dev/null, or on a pipe the parent writes with feed_input.
// Dropping the handle kills and reaps a child that is still running.
class Child {
public:
    static Result<Child> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                               bool feed_input = false);

    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Asks for a standard output pipe of at least this many bytes, so a child
    // that writes a lot is not stopped each time 64 KiB wait unread. Best
    // effort: the system's limit may keep it smaller.
    void widen_output_pipe(int bytes);

    // Reads both pipes until they close: each chunk of standard output goes
    // to on_output; standard error is kept (its last 16 KiB). Then waits.
    // Answers the exit code (128 + signal when killed by one).
    Result<int> communicate(const std::function<void(std::string_view)>& on_output);
    // The same, writing input to the child's standard input (started with
    // feed_input) while reading, then closing it. A child that stops reading
    // early only loses the rest of the input (the program must ignore
    // SIGPIPE).
    Result<int> communicate(std::string_view input, const std::function<void(std::string_view)>& on_output);

    const std::string& error_output() const { return err_; }

private:
    Child(pid_t pid, int in_fd, int out_fd, int err_fd) : pid_(pid), in_fd_(in_fd), out_fd_(out_fd), err_fd_(err_fd) {}

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string err_;
};

// The program's folder from FFMPEG_DIR when it holds the tool, else the
// first PATH entry that has it.
std::optional<std::filesystem::path> find_tool(std::string_view name);

// The first PATH entry that holds an executable name; entries that are not
// absolute are skipped.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace qv::programs
