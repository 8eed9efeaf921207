#pragma once
// The one transcription slot of TranscriptionState, shared by transcription
// and subtitle generation. The running flag belongs to the job that set it:
// only that job, or a cancel, takes it down, so a cancelled job's late end
// never frees the next job's slot.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "host/core/result.h"
#include "host/core/subprocess.h"
#include "host/shell/app_state.h"

namespace qv {

class TranscriptionJob {
public:
    // Takes the slot; none when a job already runs. The error is the
    // poisoned-lock text.
    static Result<std::optional<TranscriptionJob>> claim(TranscriptionState& state);

    TranscriptionJob(TranscriptionJob&& other) noexcept;
    TranscriptionJob& operator=(TranscriptionJob&&) = delete;
    ~TranscriptionJob();  // releases the slot if still held

    uint64_t id() const { return id_; }

    // Starts the child and records its pid, unless a cancel reached the job
    // first (none then). The error is the start failure's system text.
    Result<std::optional<Child>> start(const ProcessSpec& spec);

    // Clears the recorded pid if it is still this child's. Call it before
    // the child is reaped, so a cancel can never signal a reused pid.
    void forget_child(pid_t pid);

    // Takes the running flag down if this job still holds it. The error is
    // the poisoned-lock text.
    Status release();

    // True once a cancel took the slot from this job.
    bool lost_slot() const;

private:
    TranscriptionJob(TranscriptionState& state, uint64_t id) : state_(&state), id_(id) {}
    TranscriptionState* state_;
    uint64_t id_;
    bool released_ = false;
};

// Kills the recorded child's whole process group and clears the pid and the
// running flag: true. A job that has not started its child yet loses its
// slot and never starts it: true. Nothing to cancel: false, nothing changes.
Result<bool> cancel_transcription(TranscriptionState& state);

}  // namespace qv
