#pragma once
// One run of a back-end program for a host job. A new job resolves its
// program and builds its ProcessSpec through the launcher, claims a slot if
// it needs one (job_slot.h), and hands both over with a line handler per
// stream that maps its own markers to its own events:
//
//     JobRun run = TRY(run_backend_job(spec, {.slot = &claim, .on_stdout = ..., .on_stderr = ...}));
//     if (!run.started)    -> a cancel came before the spawn; no child ran
//     if (run.wait_error)  -> the wait failed; else run.status, run.out, run.err
//
// The runner pipes both output streams, hands every valid UTF-8 line to its
// stream's handler on that stream's reader thread (in stream order), keeps a
// capped tail of each stream, and waits for the child: once it has ended,
// the readers get the grace to drain, whatever of its group still runs is
// killed, and with a slot the child is forgotten before the reap, so a
// cancel or stop never reaches a reused pid.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/backend/job_slot.h"
#include "host/core/result.h"
#include "host/core/subprocess.h"

namespace qv {

struct JobOptions {
    // Where the child is recorded while it runs; none for short jobs
    // nothing stops.
    SlotClaim* slot = nullptr;
    // Called for each valid UTF-8 line, without its line end, on the
    // stream's reader thread. What a handler throws loses only that line.
    std::function<void(std::string_view line)> on_stdout;
    std::function<void(std::string_view line)> on_stderr;
    // The collected tail of each stream; the oldest lines go first.
    size_t output_cap = OutputTail::default_max_bytes;
    // How long readers may go on after the child ended before whatever
    // still holds its pipes is killed with the group.
    std::chrono::milliseconds reader_grace = Child::default_grace;
    // Runs just before the child would start (tests cancel there).
    std::function<void()> before_spawn;
};

struct JobRun {
    bool started = false;                   // false: a cancel took the slot first
    std::optional<std::string> wait_error;  // the system's reason
    ExitStatus status;
    std::string out;  // the collected lines of each stream joined with "\n"
    std::string err;
};

// The error is the start failure's system text; stdin is left as the spec
// has it, stdout and stderr are always piped.
Result<JobRun> run_backend_job(ProcessSpec spec, const JobOptions& options);

}  // namespace qv
