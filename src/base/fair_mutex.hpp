#pragma once
// A mutex that serves waiters in order of arrival (a ticket lock over a condition variable).
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace harlum {

class FairMutex {
public:
    void lock() {
        std::unique_lock lk(m_);
        auto ticket = next_++;
        cv_.wait(lk, [&] { return serving_ == ticket; });
    }
    // Takes the lock only when nobody holds it or waits for it.
    bool try_lock() {
        std::lock_guard lk(m_);
        if (serving_ != next_) return false;
        ++next_;
        return true;
    }
    void unlock() {
        std::lock_guard lk(m_);
        ++serving_;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
};

}  // namespace harlum
