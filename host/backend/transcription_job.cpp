#include "host/backend/transcription_job.h"

#include <signal.h>

namespace qv {

Result<std::optional<TranscriptionJob>> TranscriptionJob::claim(TranscriptionState& state) {
    auto jobs = TRY(state.jobs.lock());
    auto running = TRY(state.is_running.lock());
    if (*running)
        return std::optional<TranscriptionJob>();
    *running = true;
    jobs->holder = ++jobs->last_issued;
    jobs->child_started = false;
    return std::optional<TranscriptionJob>(TranscriptionJob(state, jobs->holder));
}

TranscriptionJob::TranscriptionJob(TranscriptionJob&& other) noexcept
    : state_(other.state_), id_(other.id_), released_(other.released_) {
    other.released_ = true;
}

TranscriptionJob::~TranscriptionJob() {
    if (!released_)
        (void)release();
}

Result<std::optional<Child>> TranscriptionJob::start(const ProcessSpec& spec) {
    // Spawning under the jobs lock makes "not cancelled yet" and "child
    // recorded" one step for cancel_transcription.
    auto jobs = TRY(state_->jobs.lock());
    if (jobs->holder != id_)
        return std::optional<Child>();
    jobs->child_started = true;
    auto child = TRY(Child::spawn(spec));
    if (auto pid = state_->process_id.lock(); pid.ok())
        **pid = static_cast<uint32_t>(child.pid());
    return std::optional<Child>(std::move(child));
}

void TranscriptionJob::forget_child(pid_t pid) {
    if (auto recorded = state_->process_id.lock(); recorded.ok())
        if (**recorded == static_cast<uint32_t>(pid))
            (*recorded)->reset();
}

Status TranscriptionJob::release() {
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

bool TranscriptionJob::lost_slot() const {
    auto jobs = state_->jobs.lock();
    return !jobs.ok() || (*jobs)->holder != id_;
}

Result<bool> cancel_transcription(TranscriptionState& state) {
    auto jobs = TRY(state.jobs.lock());
    {
        auto pid = TRY(state.process_id.lock());
        if (pid->has_value()) {
            // The pid is still recorded, so its child is not reaped yet and
            // the group id cannot belong to anyone else.
            ::kill(-static_cast<pid_t>(**pid), SIGKILL);
            pid->reset();
        } else if (jobs->holder == 0 || jobs->child_started) {
            return false;
        }
    }
    // Also a job that has not started its child: it finds its slot gone.
    jobs->holder = 0;
    if (auto running = state.is_running.lock(); running.ok())
        **running = false;
    return true;
}

}  // namespace qv
