/*
 * Queues tasks under a mutex and runs them on detached threads with the lock released. Short work
 * goes to a fixed set of threads, blocking work to a pool that grows when too few are idle.
 * Delayed tasks wait in a map sorted by due time until the timer thread pushes them to the growing
 * pool, so a slow task does not hold up the timer. No thread is joined, so the pools must outlive
 * them.
 */
#include "base/runtime.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.hpp"

namespace harlum {

namespace {

// A pool whose threads wait for work. `elastic` pools start a thread whenever none is idle,
// so blocked tasks never starve the ones behind them; idle extra threads leave after a while.
class Pool {
public:
    Pool(unsigned fixed, bool elastic) : elastic_(elastic) {
        for (unsigned i = 0; i < fixed; ++i) start_thread(false);
    }

    void push(Runtime::Task task) {
        std::unique_lock lock(mutex_);
        // Queued before the test below, so the new task counts: with one idle thread and one task
        // already waiting, the size is 2 and a thread starts.
        queue_.push_back(std::move(task));
        // Woken threads count as idle until they take their task: each queued task needs one.
        if (elastic_ && idle_ < queue_.size()) start_thread(true);
        cv_.notify_one();
    }

private:
    void start_thread(bool temporary) {
        ++threads_;
        std::thread([this, temporary] { loop(temporary); }).detach();
    }

    void loop(bool temporary) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            // False means 30 seconds passed and the queue is still empty, as the predicate is
            // tested once more at the timeout. Fixed threads wait without limit; the comma
            // expression makes their result true.
            bool got = temporary ? cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !queue_.empty(); })
                                 : (cv_.wait(lock, [&] { return !queue_.empty(); }), true);
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
            auto task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            // An exception that left the thread function would end the whole program.
            try {
                task();
            } catch (const std::exception& e) {
                log::error("runtime", "a task ended with an exception: {}", e.what());
            } catch (...) {
                log::error("runtime", "a task ended with an unknown exception");
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Runtime::Task> queue_;
    unsigned idle_ = 0;
    unsigned threads_ = 0;
    bool elastic_;
};

class Timers {
public:
    explicit Timers(Pool& target) : target_(target) {
        std::thread([this] { loop(); }).detach();
    }
    void add(std::chrono::steady_clock::time_point when, Runtime::Task task) {
        std::lock_guard lock(mutex_);
        due_.emplace(when, std::move(task));
        cv_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (due_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto first = due_.begin();
            // The lock is free during the wait, so an earlier task may come first: asleep until
            // 500 ms and woken by one due at 100, the loop goes round and waits for that.
            if (cv_.wait_until(lock, first->first) == std::cv_status::timeout ||
                std::chrono::steady_clock::now() >= due_.begin()->first) {
                first = due_.begin();
                if (std::chrono::steady_clock::now() < first->first) continue;
                auto task = std::move(first->second);
                due_.erase(first);
                target_.push(std::move(task));
            }
        }
    }
    Pool& target_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::multimap<std::chrono::steady_clock::time_point, Runtime::Task> due_;
};

}  // namespace

struct Runtime::Impl {
    // hardware_concurrency() may answer 0, and a fixed pool without threads would run nothing.
    Pool workers{std::max(1u, std::thread::hardware_concurrency()), false};
    Pool blocking{0, true};
    // Must stay after `blocking`: its constructor binds that pool and starts the thread that
    // pushes to it.
    Timers timers{blocking};
};

Runtime::Runtime() : impl_(new Impl) {}

Runtime& Runtime::get() {
    // Never destroyed: detached pool threads may outlive main().
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void Runtime::spawn(Task task) { impl_->workers.push(std::move(task)); }
void Runtime::spawn_blocking(Task task) { impl_->blocking.push(std::move(task)); }
void Runtime::run_after(std::chrono::milliseconds delay, Task task) {
    impl_->timers.add(std::chrono::steady_clock::now() + delay, std::move(task));
}

}  // namespace harlum
