/*
 * Checks that the pool adds threads while tasks block and that a throwing task leaves its worker
 * usable. Both tests wait for the tasks' own signals instead of sleeping.
 */
#include "host/core/task_runtime.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace qv {

// Blocked tasks must not starve new ones: the pool grows past its core size.
TEST(TaskRuntime, BlockedTasksDoNotStarveLaterOnes) {
    TaskRuntime runtime(2, 64);
    std::mutex mutex;
    std::condition_variable changed;
    int blocked = 0;
    bool release = false;
    for (int i = 0; i < 20; ++i)
        runtime.spawn([&] {
            std::unique_lock lock(mutex);
            ++blocked;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    std::unique_lock lock(mutex);
    // No task can leave before release is set, so 20 is reached only with 20 threads at once, 18
    // beyond the core two.
    changed.wait(lock, [&] { return blocked == 20; });
    release = true;
    changed.notify_all();
}

TEST(TaskRuntime, ThrowingTaskDoesNotEndTheWorker) {
    // With no extra threads, the second task must run on the worker that met the exception.
    TaskRuntime runtime(1, 0);
    std::atomic<int> done{0};
    runtime.spawn([] { throw std::runtime_error("boom"); });
    std::mutex mutex;
    std::condition_variable cv;
    runtime.spawn([&] {
        std::lock_guard lock(mutex);
        done = 1;
        cv.notify_one();
    });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done == 1; });
}

}  // namespace qv
