/*
 * Checks that a throw inside with() poisons the value for later lock() calls, that concurrent
 * with() calls lose no increment, and that copying a Result<bool> keeps its value.
 */
#include "host/core/guarded.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qv {

TEST(Guarded, BodyThatThrowsPoisonsEveryLaterAcquisition) {
    Guarded<int> value(1);
    EXPECT_THROW((void)value.with([](int& v) {
        v = 2;
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    // The second attempt shows that a refused lock() lets go of the mutex again and that the mark
    // stays set.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto guard = value.lock();
        ASSERT_FALSE(guard.ok());
        EXPECT_EQ(guard.error(), "poisoned lock: another task failed inside");
    }
}

TEST(Guarded, ConcurrentIncrementsAreNotLost) {
    Guarded<int> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                (void)counter.with([](int& v) { ++v; });
        });
    for (auto& t : threads)
        t.join();
    // 8 threads of 1000 increments each; a lost update would leave a smaller sum.
    EXPECT_EQ(*counter.with([](int& v) { return v; }), 8000);
}

}  // namespace qv

namespace qv {

// A copied Result<bool> keeps its value (bool is constructible from the
// Result itself through its explicit operator bool).
TEST(Result, CopyOfABoolResultKeepsTheValue) {
    Result<bool> stored(false);
    Result<bool> copy = stored;
    ASSERT_TRUE(copy.ok());
    EXPECT_FALSE(copy.value());
}

}  // namespace qv
