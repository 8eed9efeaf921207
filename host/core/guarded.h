#pragma once
// A value behind its own lock that remembers when a holder failed while
// holding it: later acquisitions then report lock_error_text().

#include <mutex>
#include <string>
#include <utility>

#include "host/core/result.h"

namespace qv {

// "poisoned lock: another task failed inside"
const std::string& lock_error_text();

template <class T>
class Guarded {
public:
    class Guard {
    public:
        Guard(Guarded& owner) : owner_(&owner), lock_(owner.mutex_) {}
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;
        ~Guard() {
            // A guard dropped while an exception unwinds marks the lock broken.
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > entry_exceptions_)
                owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int entry_exceptions_ = std::uncaught_exceptions();
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // The guard, or the poisoned-lock text when a holder failed inside.
    Result<Guard> lock() {
        Guard guard(*this);
        if (poisoned_)
            return Error{lock_error_text()};
        return guard;
    }

    // Runs fn(value) under the lock; a throwing fn poisons the lock.
    template <class F>
    auto with(F&& fn) -> Result<std::invoke_result_t<F, T&>> {
        using R = std::invoke_result_t<F, T&>;
        auto guard = TRY(lock());
        if constexpr (std::is_void_v<R>) {
            fn(*guard);
            return {};
        } else {
            return fn(*guard);
        }
    }

    void mark_poisoned_for_test() {
        std::lock_guard lock(mutex_);
        poisoned_ = true;
    }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace qv
