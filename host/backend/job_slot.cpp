#include "host/backend/job_slot.h"

#include <signal.h>

#include <thread>

#include "host/core/log.h"

namespace qv {

namespace {

// How often a stop looks whether its child has ended.
constexpr std::chrono::milliseconds stop_poll{10};

// Frees the slot of a job that has not started its child: it finds the slot
// gone and never starts it.
void take_unstarted_slot(JobSlotState& state, JobSlotHolder& jobs) {
    jobs.holder = 0;
    if (auto running = state.is_running.lock(); running.ok())
        **running = false;
}

}  // namespace

Result<std::optional<SlotClaim>> SlotClaim::claim(JobSlotState& state) {
    auto jobs = TRY(state.jobs.lock());
    auto running = TRY(state.is_running.lock());
    if (*running)
        return std::optional<SlotClaim>();
    *running = true;
    jobs->holder = ++jobs->last_issued;
    jobs->child_started = false;
    jobs->stopping = 0;
    return std::optional<SlotClaim>(SlotClaim(state, jobs->holder));
}

SlotClaim::SlotClaim(SlotClaim&& other) noexcept : state_(other.state_), id_(other.id_), released_(other.released_) {
    other.released_ = true;
}

SlotClaim::~SlotClaim() {
    if (!released_)
        (void)release();
}

Result<std::optional<Child>> SlotClaim::start(const ProcessSpec& spec) {
    // Spawning under the jobs lock makes "not cancelled yet" and "child
    // recorded" one step for a cancel.
    auto jobs = TRY(state_->jobs.lock());
    if (jobs->holder != id_)
        return std::optional<Child>();
    jobs->child_started = true;
    auto child = TRY(Child::spawn(spec));
    if (auto pid = state_->process_id.lock(); pid.ok())
        **pid = static_cast<uint32_t>(child.pid());
    return std::optional<Child>(std::move(child));
}

void SlotClaim::forget_child(pid_t pid) {
    if (auto recorded = state_->process_id.lock(); recorded.ok())
        if (**recorded == static_cast<uint32_t>(pid))
            (*recorded)->reset();
}

Status SlotClaim::release() {
    if (released_)
        return {};
    released_ = true;
    auto jobs = TRY(state_->jobs.lock());
    if (jobs->holder != id_)
        return {};
    jobs->holder = 0;
    auto running = TRY(state_->is_running.lock());
    *running = false;
    return {};
}

bool SlotClaim::lost_slot() const {
    auto jobs = state_->jobs.lock();
    return !jobs.ok() || (*jobs)->holder != id_;
}

bool SlotClaim::stop_requested() const {
    auto jobs = state_->jobs.lock();
    return jobs.ok() && (*jobs)->stopping == id_;
}

Result<bool> cancel_slot(JobSlotState& state, std::optional<pid_t>* killed) {
    auto jobs = TRY(state.jobs.lock());
    {
        auto pid = TRY(state.process_id.lock());
        if (pid->has_value()) {
            // The pid is still recorded, so its child is not reaped yet and
            // the group id cannot belong to anyone else.
            ::kill(-static_cast<pid_t>(**pid), SIGKILL);
            if (killed)
                *killed = static_cast<pid_t>(**pid);
            pid->reset();
        } else if (jobs->holder == 0 || jobs->child_started) {
            return false;
        }
    }
    take_unstarted_slot(state, *jobs);
    return true;
}

Result<bool> cancel_transcription(TranscriptionState& state) {
    std::optional<pid_t> killed;
    bool cancelled = TRY(cancel_slot(state, &killed));
    if (!cancelled)
        log::info("No transcription process to cancel");
    else if (killed)
        log::info("Cancelling transcription process with PID: {}", *killed);
    return cancelled;
}

Result<bool> stop_slot(JobSlotState& state, std::chrono::milliseconds grace) {
    uint64_t job = 0;
    pid_t group = 0;
    {
        auto jobs = TRY(state.jobs.lock());
        auto pid = TRY(state.process_id.lock());
        if (!pid->has_value()) {
            if (jobs->holder == 0 || jobs->child_started)
                return false;
            take_unstarted_slot(state, *jobs);
            return true;
        }
        job = jobs->holder;
        group = static_cast<pid_t>(**pid);
        jobs->stopping = job;
        ::kill(-group, SIGTERM);
    }
    // Each signal goes under the locks while the pid is still recorded, so
    // the child is unreaped and its group id is still its own.
    auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        {
            auto jobs = TRY(state.jobs.lock());
            auto pid = TRY(state.process_id.lock());
            if (jobs->holder != job || *pid != static_cast<uint32_t>(group))
                return true;
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(-group, SIGKILL);
                return true;
            }
        }
        std::this_thread::sleep_for(stop_poll);
    }
}

}  // namespace qv
