#include "host/backend/job_runner.h"

#include <signal.h>

#include <memory>
#include <mutex>

#include "host/core/utf8.h"

namespace qv {

namespace {

// One output stream of the child: valid lines collected and handed on.
// Runs on the stream's reader thread; the tail is read only after the
// readers have ended.
class StreamRelay {
public:
    StreamRelay(size_t cap, std::function<void(std::string_view)> handler)
        : tail_(cap), handler_(std::move(handler)) {}

    void line(std::string_view raw) {
        if (!is_valid_utf8(raw))
            return;
        tail_.add(raw);
        if (!handler_)
            return;
        // A failed event send only loses that line; the reader goes on.
        try {
            handler_(raw);
        } catch (...) {
        }
    }

    std::string joined() const { return tail_.joined(); }

private:
    OutputTail tail_;
    std::function<void(std::string_view)> handler_;
};

}  // namespace

Result<JobRun> run_backend_job(ProcessSpec spec, const JobOptions& options) {
    spec.stdout_mode = Stdio::Pipe;
    spec.stderr_mode = Stdio::Pipe;
    if (options.before_spawn)
        options.before_spawn();

    JobRun run;
    std::optional<Child> started;
    if (options.slot) {
        started = TRY(options.slot->start(spec));
        if (!started)
            return run;
    } else {
        started = TRY(Child::spawn(spec));
    }
    Child& child = *started;
    run.started = true;

    auto out = std::make_shared<StreamRelay>(options.output_cap, options.on_stdout);
    auto err = std::make_shared<StreamRelay>(options.output_cap, options.on_stderr);
    child.read_lines(OutputStream::Stdout, [out](std::string_view line) { out->line(line); });
    child.read_lines(OutputStream::Stderr, [err](std::string_view line) { err->line(line); });

    pid_t pid = child.pid();
    auto status = child.wait(
        [&] {
            // The leader is unreaped, so the group id is still the job's:
            // nothing the program left behind outlives it.
            child.kill_group(SIGKILL);
            if (options.slot)
                options.slot->forget_child(pid);
        },
        options.reader_grace);
    if (status.ok())
        run.status = *status;
    else
        run.wait_error = status.error();
    run.out = out->joined();
    run.err = err->joined();
    return run;
}

}  // namespace qv
