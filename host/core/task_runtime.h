#pragma once
// The shared task runtime: one worker per core, growing by up to 512 more
// threads while tasks block (child processes, network, sleeps).

#include <functional>

namespace qv {

class TaskRuntime {
public:
    // The process-wide runtime, created on first use.
    static TaskRuntime& shared();

    explicit TaskRuntime(unsigned core_threads, unsigned extra_threads);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Runs task on a worker; never blocks the caller. An exception escaping
    // the task is swallowed so a faulty task cannot end the process.
    void spawn(std::function<void()> task);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace qv
