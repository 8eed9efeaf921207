#pragma once
// A job slot (JobSlotState): one job at a time holds it, and its running
// child is recorded there so another task can cancel or stop it. The
// running flag belongs to the job that set it: only that job, or a cancel,
// takes it down, so a cancelled job's late end never frees the next job's
// slot. Transcription and subtitle generation share TranscriptionState;
// dictation has DictationState.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "host/core/result.h"
#include "host/core/subprocess.h"
#include "host/shell/app_state.h"

namespace qv {

class SlotClaim {
public:
    // Takes the slot; none when a job already holds it. The error is the
    // poisoned-lock text.
    static Result<std::optional<SlotClaim>> claim(JobSlotState& state);

    SlotClaim(SlotClaim&& other) noexcept;
    SlotClaim& operator=(SlotClaim&&) = delete;
    ~SlotClaim();  // releases the slot if still held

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

    // True once stop_slot reached this job's running child.
    bool stop_requested() const;

private:
    SlotClaim(JobSlotState& state, uint64_t id) : state_(&state), id_(id) {}
    JobSlotState* state_;
    uint64_t id_;
    bool released_ = false;
};

// Kills the recorded child's whole process group and clears the pid and the
// running flag: true. A job that has not started its child yet loses its
// slot and never starts it: true. Nothing to cancel: false, nothing changes.
// killed, when given, gets the pid of the child that was killed.
Result<bool> cancel_slot(JobSlotState& state, std::optional<pid_t>* killed = nullptr);

// The graceful form for jobs that must finish their files: SIGTERM to the
// recorded child's group, then up to `grace` for the child to end (its job
// forgets it before the reap), then SIGKILL if it has not. The job keeps its
// slot until its own end; stop_requested() tells it the stop came. A job
// that has not started its child yet loses its slot, as with cancel_slot.
// True when there was something to stop.
Result<bool> stop_slot(JobSlotState& state, std::chrono::milliseconds grace);

// cancel_slot for the transcription and subtitle jobs, with its diagnostics.
Result<bool> cancel_transcription(TranscriptionState& state);

}  // namespace qv
