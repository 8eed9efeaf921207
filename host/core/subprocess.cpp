/*
 * Starts child processes, feeds their output to handlers and collects their exit. A spec is turned
 * into argument, environment and descriptor tables in the parent, then a clone sharing the
 * parent's memory applies them and execs. Children tied to the host are cloned on one lasting
 * thread, detached ones on the caller's. Child separates seeing the exit from reaping it: in
 * between, the process id stays reserved, so the group can still be signalled while reader threads
 * drain the pipes. The order is wait for exit, finish output, reap.
 */
#include "host/core/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "host/core/unique_fd.h"

extern char** environ;

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Moves fd above the standard descriptors so a dup2 onto 0-2 in the child
// can never clobber another pipe end.
int lift_fd(int fd) {
    if (fd > 2)
        return fd;
    int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return lifted;
}

Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of children started elsewhere at the same time; a stray
    // write end there would keep the reader from seeing end of file.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return Error{errno_text(errno)};
    UniqueFd read_end(lift_fd(fds[0]));
    UniqueFd write_end(lift_fd(fds[1]));
    if (!read_end.valid() || !write_end.valid())
        return Error{errno_text(errno)};
    return std::pair<UniqueFd, UniqueFd>(std::move(read_end), std::move(write_end));
}

ExitStatus status_from_wait(int status) {
    ExitStatus out;
    if (WIFEXITED(status))
        out.code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        out.signal = WTERMSIG(status);
    return out;
}

struct Spawned {
    pid_t pid = -1;
    UniqueFd out;
    UniqueFd err;
};

// What the new process does between clone and exec, prepared in full by
// the parent: the child shares the parent's memory until it execs, so it
// only makes system calls.
struct ChildSetup {
    struct Stream {
        int target = -1;
        int source = -1;                 // dup2 this descriptor, or
        const char* null_path = nullptr;  // open /dev/null with null_flags
        int null_flags = 0;
    };
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    Stream streams[3];
    const char* working_dir = nullptr;
    bool die_with_host = false;
    pid_t host = -1;
    unsigned max_fd = 0;
    int error = 0;  // written by the child when it cannot exec
};

int child_entry(void* data) {
    auto* setup = static_cast<ChildSetup*>(data);
    // The error lands in memory the parent also sees, so clone_child can report it. _exit runs no
    // exit handlers and flushes no stdio buffers, both of which belong to the parent here.
    auto fail = [&] {
        setup->error = errno ? errno : ECHILD;
        _exit(127);
    };
    // exec resets handlers but keeps ignored signals ignored, so signals are set back to their
    // defaults. This also has to precede the unmasking below, or a host handler could run here on
    // shared memory. The calls refused for SIGKILL and SIGSTOP are ignored.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < _NSIG; ++sig)
        (void)sigaction(sig, &fallback, nullptr);
    // The child leads a new group whose id is its own pid, which kill_group relies on.
    if (setpgid(0, 0) != 0)
        fail();
    if (setup->die_with_host) {
        // Ties the child to the thread that cloned it: the launcher thread,
        // which lives as long as the host.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            fail();
        // If the host died before prctl took effect, no death signal would come; a changed parent
        // id reveals that.
        if (getppid() != setup->host) {
            errno = ESRCH;
            fail();
        }
    }
    // Pipe sources lie above 2 thanks to lift_fd, so filling one target cannot overwrite a later
    // source. The copy dup2 makes of them does not inherit close-on-exec and survives exec.
    for (const auto& stream : setup->streams) {
        if (stream.target < 0)
            continue;
        int fd = stream.source;
        if (stream.null_path) {
            fd = open(stream.null_path, stream.null_flags | O_CLOEXEC);
            if (fd < 0)
                fail();
        }
        if (dup2(fd, stream.target) < 0)
            fail();
    }
    // Nothing of the host's beyond the three standard streams reaches the
    // child, whatever other threads opened without O_CLOEXEC.
    if (close_range(3, ~0U, 0) != 0)
        for (unsigned fd = 3; fd < setup->max_fd; ++fd)
            close(static_cast<int>(fd));
    if (setup->working_dir && chdir(setup->working_dir) != 0)
        fail();
    // clone_child blocked the signals and the mask would pass through exec, leaving the new
    // program deaf to SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(setup->program, setup->argv, setup->envp);
    fail();
    return 127;
}

// Clones and execs; the parent waits (CLONE_VFORK) until the child has
// exec'd or failed.
Result<pid_t> clone_child(ChildSetup& setup) {
    // The stack need only last until clone returns, because CLONE_VFORK holds the parent until the
    // child has left this memory by exec or exit.
    constexpr size_t stack_size = 64 * 1024;
    auto stack = std::make_unique<char[]>(stack_size);
    sigset_t all, saved;
    sigfillset(&all);
    // No signal handler may run in the child while it shares our memory.
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid_t pid = clone(child_entry, stack.get() + stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
    int clone_error = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0)
        return Error{errno_text(clone_error)};
    // A child that could not exec has already exited with 127; it is collected here so that the
    // caller gets an error and no zombie remains.
    if (setup.error != 0) {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return Error{errno_text(setup.error)};
    }
    return pid;
}

// One thread that starts every child meant to die with the host, and never
// ends: a child's death signal fires when the thread that started it ends,
// and task threads may not last as long as their children.
class Launcher {
public:
    static Result<pid_t> launch(ChildSetup& setup) {
        static Launcher* launcher = new Launcher;  // never destroyed
        return launcher->run(setup);
    }

private:
    // Lives on the stack of run(), which does not return until result is set, so the queued
    // pointer stays valid.
    struct Job {
        ChildSetup* setup;
        std::optional<Result<pid_t>> result;
    };

    Result<pid_t> run(ChildSetup& setup) {
        std::unique_lock lock(mutex_);
        if (!started_ || owner_ != getpid()) {
            // First use, or a forked copy of the host without the thread.
            try {
                std::thread([this] { serve(); }).detach();
            } catch (const std::system_error& e) {
                return Error{e.what()};
            }
            started_ = true;
            owner_ = getpid();
        }
        Job job{&setup, std::nullopt};
        queue_.push_back(&job);
        work_.notify_all();
        done_.wait(lock, [&] { return job.result.has_value(); });
        return std::move(*job.result);
    }

    void serve() {
        pthread_setname_np(pthread_self(), "launcher");
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return !queue_.empty(); });
            Job* job = queue_.front();
            queue_.pop_front();
            // Unlocked while cloning, so that other callers can queue jobs meanwhile; they are
            // handled one at a time in order of arrival.
            lock.unlock();
            auto result = clone_child(*job->setup);
            lock.lock();
            job->result = std::move(result);
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_, done_;
    std::deque<Job*> queue_;
    bool started_ = false;
    pid_t owner_ = -1;
};

Result<Spawned> spawn_raw(const ProcessSpec& spec, bool die_with_host) {
    if (spec.stdin_mode == Stdio::Pipe)
        return Error{"standard input cannot be piped"};
    std::error_code ec;
    // Made absolute because the child may change directory before exec, which would redirect a
    // relative program path.
    fs::path program = spec.program.is_absolute() ? spec.program : fs::absolute(spec.program, ec);
    if (ec)
        return Error{ec.message()};

    std::vector<std::string> arg_storage;
    arg_storage.reserve(spec.args.size() + 1);
    arg_storage.push_back(program.string());
    for (const auto& arg : spec.args)
        arg_storage.push_back(arg);
    std::vector<char*> argv;
    for (auto& arg : arg_storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    char** env = environ;
    if (spec.environment) {
        for (const auto& [key, value] : *spec.environment) {
            // Such a key would be read back differently: key "A=B" with value "c" gives "A=B=c",
            // which is A set to "B=c".
            if (key.empty() || key.find('=') != std::string::npos)
                continue;
            env_storage.push_back(key + "=" + value);
        }
        // A second loop, because env_storage may reallocate while it grows, which could leave
        // earlier data() pointers dangling.
        for (auto& entry : env_storage)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    ChildSetup setup;
    Spawned out;
    // The child's write ends are closed when this function returns. The parent must not keep them,
    // or its readers would never see end of file.
    UniqueFd out_write, err_write;
    // A mode other than Null and Pipe leaves target at -1, so the child keeps the host's
    // descriptor.
    auto setup_stream = [&](Stdio mode, int target, UniqueFd& parent_end, UniqueFd& child_end) -> Status {
        auto& stream = setup.streams[target];
        if (mode == Stdio::Null) {
            stream.target = target;
            stream.null_path = "/dev/null";
            stream.null_flags = target == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        } else if (mode == Stdio::Pipe) {
            auto pipe = TRY(make_pipe());
            parent_end = std::move(pipe.first);
            child_end = std::move(pipe.second);
            stream.target = target;
            stream.source = child_end.get();
        }
        return {};
    };
    UniqueFd unused_parent, unused_child;
    TRY(setup_stream(spec.stdin_mode, STDIN_FILENO, unused_parent, unused_child));
    TRY(setup_stream(spec.stdout_mode, STDOUT_FILENO, out.out, out_write));
    TRY(setup_stream(spec.stderr_mode, STDERR_FILENO, out.err, err_write));

    std::string working_dir = spec.working_dir ? spec.working_dir->string() : std::string();
    setup.program = arg_storage.front().c_str();
    setup.argv = argv.data();
    setup.envp = env;
    setup.working_dir = spec.working_dir ? working_dir.c_str() : nullptr;
    setup.die_with_host = die_with_host;
    setup.host = getpid();
    long open_max = sysconf(_SC_OPEN_MAX);
    setup.max_fd = open_max > 0 ? static_cast<unsigned>(std::min<long>(open_max, 1 << 20)) : 1024;

    out.pid = TRY(die_with_host ? Launcher::launch(setup) : clone_child(setup));
    return out;
}

}  // namespace

void set_child_env(ProcessSpec& spec, const std::map<std::string, std::string>& base, std::string key,
                   std::string value) {
    // base applies only while the spec has no environment of its own; without it, setting one key
    // would leave the child with that key alone.
    if (!spec.environment)
        spec.environment = base;
    (*spec.environment)[std::move(key)] = std::move(value);
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> out;
    // Splits at the first "=", so "A=b=c" gives A the value "b=c"; entries without a name are
    // skipped and the first of duplicate names is kept.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq == std::string_view::npos || eq == 0)
            continue;
        out.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return out;
}

std::string describe_exit(const ExitStatus& status) {
    if (status.code)
        return "exit status " + std::to_string(*status.code);
    if (status.signal)
        return "terminated by signal " + std::to_string(*status.signal);
    return "unknown exit status";
}

// --- LineSplitter ---------------------------------------------------------

void LineSplitter::feed(std::string_view bytes) {
    // A line may arrive over several calls: text without a newline stays in line_ until a later
    // call or finish() completes it.
    while (!bytes.empty()) {
        auto nl = bytes.find('\n');
        std::string_view piece = bytes.substr(0, nl);
        if (!overflowed_) {
            size_t room = max_line_ - std::min(max_line_, line_.size());
            if (piece.size() <= room) {
                line_.append(piece);
            } else {
                line_.append(piece.substr(0, room));
                // Cut back to the start of a character the cap split, so
                // the kept part stays valid UTF-8 if the line was. One byte
                // past the cap tells whether the cap fell inside a character.
                size_t cut = line_.size();
                // With a cap of 4, "abcé!" first leaves "abc" and the lead byte of "é". The next
                // byte is a continuation byte, so the lead byte is removed as well and "abc"
                // remains.
                if (piece.size() > room && (static_cast<unsigned char>(piece[room]) & 0xC0) == 0x80) {
                    while (cut > 0 && (static_cast<unsigned char>(line_[cut - 1]) & 0xC0) == 0x80)
                        --cut;
                    if (cut > 0 && (static_cast<unsigned char>(line_[cut - 1]) & 0xC0) == 0xC0)
                        --cut;
                }
                line_.resize(cut);
                overflowed_ = true;
            }
        }
        if (nl == std::string_view::npos)
            return;
        emit();
        bytes.remove_prefix(nl + 1);
    }
}

void LineSplitter::finish() {
    if (!line_.empty() || overflowed_)
        emit();
}

void LineSplitter::emit() {
    // The end of a cut line is not its real end, so a "\r" there is kept as content.
    if (!overflowed_ && !line_.empty() && line_.back() == '\r')
        line_.pop_back();
    std::string line = std::move(line_);
    line_.clear();
    overflowed_ = false;
    sink_(line);
}

// --- OutputTail ------------------------------------------------------------

void OutputTail::add(std::string_view line) {
    lines_.emplace_back(line);
    // Each line counts one extra for its newline. With a cap of 10, "abcd" and "efgh" fill it
    // exactly (5 + 5); adding "ij" makes 13, and dropping "abcd" brings it to 8.
    bytes_ += line.size() + 1;
    while (bytes_ > max_bytes_ && lines_.size() > 1) {
        bytes_ -= lines_.front().size() + 1;
        lines_.pop_front();
        ++dropped_;
    }
    if (bytes_ > max_bytes_) {
        // A single line over the whole cap keeps its end.
        auto& only = lines_.front();
        only.erase(0, only.size() - max_bytes_);
        bytes_ = only.size() + 1;
    }
}

std::string OutputTail::joined() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i)
            out += '\n';
        out += lines_[i];
    }
    return out;
}

// --- Child ---------------------------------------------------------------

struct Child::State {
    pid_t pid = -1;
    // exited means the status is known, though the process may still be a zombie holding its pid;
    // once reaped is set, the pid may already belong to another process.
    bool exited = false;
    std::atomic<bool> reaped{false};
    ExitStatus status;
    UniqueFd out;
    UniqueFd err;
    UniqueFd stop_read;
    UniqueFd stop_write;
    std::vector<std::thread> readers;
    std::mutex mutex;
    std::condition_variable readers_done;
    int active_readers = 0;

    void start_reader(UniqueFd fd, ChunkHandler on_chunk, std::function<void()> on_end) {
        if (!fd.valid())
            return;
        if (!stop_read.valid()) {
            // Made once and shared by the readers. If it fails, reading still works, but
            // finish_output cannot tell the readers to stop.
            auto pipe = make_pipe();
            if (pipe.ok()) {
                stop_read = std::move(pipe->first);
                stop_write = std::move(pipe->second);
            }
        }
        {
            // Counted before the thread exists; otherwise wait_readers could find zero while a
            // reader was still starting.
            std::lock_guard lock(mutex);
            ++active_readers;
        }
        int stop_fd = stop_read.get();
        readers.emplace_back([this, fd = std::move(fd), stop_fd, on_chunk = std::move(on_chunk),
                              on_end = std::move(on_end)]() mutable {
            bool deliver = true;
            auto guarded = [&](auto&& fn) {
                if (!deliver)
                    return;
                try {
                    fn();
                } catch (...) {
                    // A failing handler stops hearing the stream; the pipe is
                    // still drained so the child never blocks on it.
                    deliver = false;
                }
            };
            char buffer[8192];
            for (;;) {
                pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
                int ready = poll(fds, stop_fd >= 0 ? 2 : 1, -1);
                if (ready < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                // The stop byte is never read, so it stays visible to each reader and one byte
                // stops them all. Data left in the pipe is abandoned.
                if (stop_fd >= 0 && (fds[1].revents & POLLIN))
                    break;
                if (!fds[0].revents)
                    continue;
                ssize_t n = read(fd.get(), buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                guarded([&] { on_chunk(std::string_view(buffer, static_cast<size_t>(n))); });
            }
            // Runs after a stop as well as after end of file, so a last partial line is delivered,
            // unless the handler has already thrown.
            if (on_end)
                guarded(on_end);
            fd.reset();
            std::lock_guard lock(mutex);
            --active_readers;
            readers_done.notify_all();
        });
    }

    bool wait_readers(std::chrono::milliseconds grace) {
        std::unique_lock lock(mutex);
        return readers_done.wait_for(lock, grace, [&] { return active_readers == 0; });
    }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        Child dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

Child::~Child() {
    if (!state_)
        return;
    // The kill comes first, since wait_exit would otherwise block for as long as the child runs.
    if (!state_->reaped) {
        kill_group(SIGKILL);
        (void)wait_exit();
        finish_output(std::chrono::milliseconds(200));
        (void)reap();
    } else {
        finish_output(std::chrono::milliseconds(200));
    }
}

Result<Child> Child::spawn(const ProcessSpec& spec) {
    auto spawned = TRY(spawn_raw(spec, /*die_with_host=*/true));
    auto state = std::make_unique<State>();
    state->pid = spawned.pid;
    state->out = std::move(spawned.out);
    state->err = std::move(spawned.err);
    return Child(std::move(state));
}

pid_t Child::pid() const { return state_ ? state_->pid : -1; }

void Child::read_chunks(OutputStream stream, ChunkHandler handler) {
    UniqueFd& fd = stream == OutputStream::Stdout ? state_->out : state_->err;
    state_->start_reader(std::move(fd), std::move(handler), nullptr);
}

void Child::read_lines(OutputStream stream, LineHandler handler, size_t max_line) {
    auto splitter = std::make_shared<LineSplitter>(std::move(handler), max_line);
    UniqueFd& fd = stream == OutputStream::Stdout ? state_->out : state_->err;
    state_->start_reader(
        std::move(fd), [splitter](std::string_view bytes) { splitter->feed(bytes); },
        [splitter] { splitter->finish(); });
}

Result<ExitStatus> Child::wait_exit() {
    if (state_->exited)
        return state_->status;
    if (state_->reaped)
        return state_->status;
    siginfo_t info{};
    for (;;) {
        // WNOWAIT leaves the zombie in place, which keeps pid and group id reserved until reap().
        if (waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) == 0)
            break;
        if (errno != EINTR)
            return Error{errno_text(errno)};
    }
    ExitStatus status;
    // The other codes WEXITED can give are deaths by signal, with or without a core dump;
    // si_status is then the signal number.
    if (info.si_code == CLD_EXITED)
        status.code = info.si_status;
    else
        status.signal = info.si_status;
    state_->status = status;
    state_->exited = true;
    return status;
}

void Child::finish_output(std::chrono::milliseconds grace) {
    if (!state_ || state_->readers.empty())
        return;
    if (!state_->wait_readers(grace)) {
        // A descendant still holds a pipe open: end the group with it. The
        // unreaped leader keeps the group id from being reused meanwhile.
        if (!state_->reaped)
            kill_group(SIGKILL);
        // The kill closes the ends held in the group, so this second wait can succeed; up to twice
        // the grace passes before readers are told to stop.
        if (!state_->wait_readers(grace) && state_->stop_write.valid()) {
            // Something outside the group holds the pipe; stop listening.
            char byte = 1;
            (void)!write(state_->stop_write.get(), &byte, 1);
        }
    }
    // After the joins no handler runs any more, so callers may use what the handlers collected.
    // Clearing the list makes a second call return at once.
    for (auto& reader : state_->readers)
        if (reader.joinable())
            reader.join();
    state_->readers.clear();
}

// Assumes that the child has exited or may be killed: with output still open, finish_output kills
// the group once its grace is over.
Result<ExitStatus> Child::reap() {
    if (state_->reaped)
        return state_->status;
    // Readers must be done while the group id is still ours to signal.
    finish_output();
    int status = 0;
    for (;;) {
        pid_t got = waitpid(state_->pid, &status, 0);
        if (got == state_->pid)
            break;
        if (got < 0 && errno != EINTR) {
            // Marked even on failure, so that kill_group no longer signals a pid that may not be
            // ours.
            state_->reaped = true;
            return Error{errno_text(errno)};
        }
    }
    state_->status = status_from_wait(status);
    state_->exited = true;
    state_->reaped = true;
    return state_->status;
}

// After a normal exit, before_reap runs once the output is finished and while the pid is still
// reserved. On a failed wait the same steps follow a kill, and the first error is returned.
Result<ExitStatus> Child::wait(const std::function<void()>& before_reap, std::chrono::milliseconds grace) {
    auto exited = wait_exit();
    if (!exited.ok()) {
        // The child cannot be waited for; make sure it is gone.
        kill_group(SIGKILL);
        finish_output(grace);
        if (before_reap)
            before_reap();
        (void)reap();
        return exited;
    }
    finish_output(grace);
    if (before_reap)
        before_reap();
    return reap();
}

void Child::kill_group(int sig) {
    // A negative pid addresses the whole group. Without the pid test, -1 would become process 1,
    // and 0 the host's own group.
    if (state_ && state_->pid > 0 && !state_->reaped)
        ::kill(-state_->pid, sig);
}

// --- helpers ---------------------------------------------------------------

Result<CapturedRun> run_captured(ProcessSpec spec, size_t cap) {
    spec.stdout_mode = Stdio::Pipe;
    spec.stderr_mode = Stdio::Pipe;
    auto child = TRY(Child::spawn(spec));
    CapturedRun run;
    // Trimming starts at twice the cap so that it is not done for each chunk: with a cap of 1000,
    // text may grow to 2000 and is cut back to 1000 when it exceeds that.
    auto keep_tail = [cap](std::string& into) {
        return [&into, cap](std::string_view bytes) {
            into.append(bytes);
            if (into.size() > 2 * cap)
                into.erase(0, into.size() - cap);
        };
    };
    child.read_chunks(OutputStream::Stdout, keep_tail(run.out));
    child.read_chunks(OutputStream::Stderr, keep_tail(run.err));
    run.status = TRY(child.wait());
    for (auto* text : {&run.out, &run.err})
        if (text->size() > cap)
            text->erase(0, text->size() - cap);
    return run;
}

Status spawn_detached(ProcessSpec spec) {
    spec.stdin_mode = Stdio::Null;
    spec.stdout_mode = Stdio::Null;
    spec.stderr_mode = Stdio::Null;
    // Openers hand over to programs the user keeps after we quit.
    auto spawned = TRY(spawn_raw(spec, /*die_with_host=*/false));
    pid_t pid = spawned.pid;
    // Collects the exit status so that no zombie remains; a failure to start was already returned
    // above.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace qv
