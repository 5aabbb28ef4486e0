#pragma once
// Holders for mutable state shared by the main thread, tasks and capture threads, each behind its
// own lock. Features keep them in their per-application state (App::feature_state). An activity
// ends by taking its value out of its slot, so a second stop finds the slot empty.
#include <memory>
#include <mutex>
#include <utility>

#include "base/fair_mutex.hpp"

namespace harlum {

// A slot under a plain lock. Never hold it across a wait or together with another slot.
template <class T>
class Slot {
public:
    // Takes the value out, leaving the slot empty.
    T take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, T{});
    }
    // A copy of the value (shared handles stay shared).
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Stores a value, returning the old one.
    T replace(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }
    // Stores the value only when the slot is empty; false when it was already set.
    bool put_if_empty(T value) {
        std::lock_guard lock(mutex_);
        if (!is_empty(value_)) return false;
        value_ = std::move(value);
        return true;
    }
    bool empty() const {
        std::lock_guard lock(mutex_);
        return is_empty(value_);
    }
    // Runs `fn` on the value under the lock; keep it short.
    template <class F>
    auto with(F&& fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }

private:
    template <class U> static bool is_empty(const U& v) {
        if constexpr (requires { v.empty(); }) return v.empty();
        else if constexpr (requires { v.has_value(); }) return !v.has_value();
        else return !v;
    }
    mutable std::mutex mutex_;
    T value_{};
};

// An engine slot: its lock is held while the engine starts or answers, and waiters are served
// in order of arrival.
template <class T>
class EngineSlot {
public:
    FairMutex& lock() { return mutex_; }
    // Only while holding lock().
    std::shared_ptr<T>& value() { return value_; }

private:
    FairMutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace harlum
