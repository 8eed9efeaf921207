#pragma once
// Child processes for the whole host. A child gets an argv array (never a
// shell), leads its own process group so it can be ended with everything it
// started, and receives only stdin, stdout and stderr of the host's
// descriptors. Its output streams are read on reader threads.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"

namespace qv {

enum class Stdio { Inherit, Null, Pipe };

// What to start. A relative program path is taken from the host's working
// folder (not the child's), and no search path is consulted.
struct ProcessSpec {
    std::filesystem::path program;
    std::vector<std::string> args;
    // Replaces the host's whole environment when set.
    std::optional<std::map<std::string, std::string>> environment;
    std::optional<std::filesystem::path> working_dir;
    Stdio stdin_mode = Stdio::Null;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
};

// Sets one variable of spec's environment, starting from base when the spec
// still inherits the host's.
void set_child_env(ProcessSpec& spec, const std::map<std::string, std::string>& base, std::string key,
                   std::string value);

// The host's own environment as a map (entries without "=" are skipped).
std::map<std::string, std::string> current_environment();

struct ExitStatus {
    std::optional<int> code;    // set when the child exited
    std::optional<int> signal;  // set when a signal ended it
    bool success() const { return code && *code == 0; }
};

// "exit status 3" or "terminated by signal 9".
std::string describe_exit(const ExitStatus& status);

// Splits a byte stream into lines at "\n", dropping one trailing "\r". A
// line longer than max_line bytes is cut at a UTF-8 character boundary at or
// below the cap and the rest of it up to its "\n" is dropped. Lines are raw
// bytes: no UTF-8 check happens here.
class LineSplitter {
public:
    using Sink = std::function<void(std::string_view line)>;
    static constexpr size_t default_max_line = 64 * 1024;

    explicit LineSplitter(Sink sink, size_t max_line = default_max_line)
        : sink_(std::move(sink)), max_line_(max_line) {}

    void feed(std::string_view bytes);
    // Delivers a last line that had no final "\n".
    void finish();

private:
    void emit();

    Sink sink_;
    size_t max_line_;
    std::string line_;
    bool overflowed_ = false;
};

// The last lines of a stream, at most max_bytes of them in total (the oldest
// go first), so a chatty child cannot exhaust memory.
class OutputTail {
public:
    static constexpr size_t default_max_bytes = 4 * 1024 * 1024;
    explicit OutputTail(size_t max_bytes = default_max_bytes) : max_bytes_(max_bytes) {}

    void add(std::string_view line);
    const std::deque<std::string>& lines() const { return lines_; }
    // The kept lines joined with "\n".
    std::string joined() const;
    size_t dropped() const { return dropped_; }

private:
    size_t max_bytes_;
    size_t bytes_ = 0;
    size_t dropped_ = 0;
    std::deque<std::string> lines_;
};

enum class OutputStream { Stdout, Stderr };

// A started child. Dropping a handle whose child was not reaped kills the
// child's whole process group and reaps it, so no child outlives its owner
// by accident and none is left a zombie. When the host process ends, however
// it ends (SIGKILL included), the kernel kills the child too.
class Child {
public:
    using ChunkHandler = std::function<void(std::string_view bytes)>;
    using LineHandler = std::function<void(std::string_view line)>;

    // Starts the child; the error text is the system's reason.
    static Result<Child> spawn(const ProcessSpec& spec);

    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const;

    // Starts a reader thread on a piped stream, handing it each chunk read
    // (at most 8 KiB). Handlers run on that thread. One reader per stream.
    void read_chunks(OutputStream stream, ChunkHandler handler);
    // The same, split into lines by a LineSplitter.
    void read_lines(OutputStream stream, LineHandler handler,
                    size_t max_line = LineSplitter::default_max_line);

    // Blocks until the child has ended; the child stays unreaped (a zombie
    // that keeps its pid and group id taken) until reap().
    Result<ExitStatus> wait_exit();

    // After the child ended: the readers get `grace` to reach the end of
    // their streams; a descendant still holding a pipe then is killed with
    // the group, and readers still blocked after another `grace` are
    // stopped. Returns once every reader has finished.
    void finish_output(std::chrono::milliseconds grace = default_grace);

    // Collects the exit status (after wait_exit) and releases the pid.
    Result<ExitStatus> reap();

    // wait_exit, finish_output, then reap; before_reap runs in between, the
    // last moment the pid still belongs to this child.
    Result<ExitStatus> wait(const std::function<void()>& before_reap = {},
                            std::chrono::milliseconds grace = default_grace);

    // Sends sig to the child's whole process group (until it is reaped).
    void kill_group(int sig);

    static constexpr std::chrono::milliseconds default_grace{1000};

private:
    struct State;
    explicit Child(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A finished child's output, each stream at most cap bytes (the tail kept).
struct CapturedRun {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs spec with both output streams piped, waits for it and answers what
// it printed. Errors: the start failure or a failed wait, as system texts.
Result<CapturedRun> run_captured(ProcessSpec spec, size_t cap = 1024 * 1024);

// Starts a fire-and-forget child (openers such as xdg-open): its standard
// streams go to /dev/null, and a background thread reaps it so it never
// lingers as a zombie. Its group is never killed.
Status spawn_detached(ProcessSpec spec);

}  // namespace qv
