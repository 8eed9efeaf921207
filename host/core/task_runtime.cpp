/*
 * Runs queued functions on a pool of threads that grows on demand and shrinks only at destruction.
 * spawn queues a task under one mutex and wakes a worker; that mutex also guards the idle count
 * and the stop flag. Workers take tasks in queue order and run them unlocked. Destruction lets
 * them drain the queue before joining them.
 */
#include "host/core/task_runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {

struct TaskRuntime::Impl {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> queue;
    std::vector<std::thread> threads;
    unsigned max_threads = 0;
    // A new thread counts here only once it holds the mutex and reaches the wait.
    unsigned idle = 0;
    bool stopping = false;

    void worker() {
        std::unique_lock lock(mutex);
        for (;;) {
            ++idle;
            ready.wait(lock, [&] { return stopping || !queue.empty(); });
            --idle;
            // Tasks still queued at shutdown run first; a worker leaves only once the queue is
            // empty.
            if (queue.empty())
                return;  // stopping
            auto task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
            }
            lock.lock();
        }
    }
};

TaskRuntime& TaskRuntime::shared() {
    // Never destroyed: tasks may still run while the process exits.
    static TaskRuntime* runtime = new TaskRuntime(std::max(1u, std::thread::hardware_concurrency()), 512);
    return *runtime;
}

TaskRuntime::TaskRuntime(unsigned core_threads, unsigned extra_threads) : impl_(new Impl) {
    impl_->max_threads = core_threads + extra_threads;
    std::lock_guard lock(impl_->mutex);
    for (unsigned i = 0; i < core_threads; ++i)
        impl_->threads.emplace_back([this] { impl_->worker(); });
}

TaskRuntime::~TaskRuntime() {
    {
        // Set under the mutex, so a worker about to sleep cannot miss the wake-up.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->ready.notify_all();
    for (auto& thread : impl_->threads)
        thread.join();
    delete impl_;
}

void TaskRuntime::spawn(std::function<void()> task) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(task));
    // Grow when every worker is busy, so a blocked task never starves others.
    // When the system refuses a thread, the task waits for a busy worker.
    if (impl_->idle < impl_->queue.size() && impl_->threads.size() < impl_->max_threads) {
        // With one idle worker, a second task queued before it wakes makes 1 < 2 and adds a
        // thread.
        try {
            impl_->threads.emplace_back([this] { impl_->worker(); });
        } catch (const std::system_error&) {
        }
    }
    impl_->ready.notify_one();
}

}  // namespace qv
