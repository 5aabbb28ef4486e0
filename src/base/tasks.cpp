/*
 * Keeps a list of named tasks under one mutex and runs them on the blocking pool. A task is listed
 * before it is handed over and leaves the list through a destructor, which wakes whoever waits for
 * the list to empty. Stopping is cooperative: the tasks get a token and must watch it. Owners call
 * close() before wait(), or new tasks could keep the list from emptying. Apart from the groups,
 * each thread has a current token that scopes swap in and restore.
 */
#include "base/tasks.hpp"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "base/runtime.hpp"

namespace harlum {

// Shared with every task's closure, so a task that outlives the group still finds it.
struct TaskGroup::State {
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::map<std::uint64_t, std::string> running;  // by start order
    std::uint64_t next_id = 1;
    bool closed = false;
    std::stop_source stop;
};

namespace {

// Leaves the group's list when the task ends, however it ends.
struct Registration {
    Registration(std::shared_ptr<TaskGroup::State> s, std::uint64_t i) : state(std::move(s)), id(i) {}
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    std::shared_ptr<TaskGroup::State> state;
    std::uint64_t id;
    // `state` is released only after this body, so the mutex outlives the guard even when the
    // group is already gone.
    ~Registration() {
        std::lock_guard lock(state->mutex);
        state->running.erase(id);
        state->ended.notify_all();
    }
};

}  // namespace

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() = default;

Result<void> TaskGroup::spawn(std::string name, Fn fn) {
    std::uint64_t id;
    {
        std::lock_guard lock(state_->mutex);
        // Checked under the same lock as the insertion, so once close() has set the flag the list
        // can only shrink.
        if (state_->closed) return fail("the application is quitting");
        id = state_->next_id++;
        state_->running.emplace(id, std::move(name));
    }
    // Shared because std::function needs a copyable closure and a Registration cannot be copied;
    // the entry goes with the last holder.
    auto registration = std::make_shared<Registration>(state_, id);
    Runtime::get().spawn_blocking([registration, fn = std::move(fn)]() mutable {
        auto stop = registration->state->stop.get_token();
        // The pool keeps the closure after the call: take its contents so that what the task
        // holds is destroyed first, and the registration last, before the waiter goes on.
        auto mine = std::move(registration);
        auto owned = std::move(fn);
        owned(stop);
    });
    return {};
}

Result<void> TaskGroup::spawn_after(std::string name, std::chrono::milliseconds delay, Fn fn) {
    // The delay is slept on a pool thread as part of the task, so it is listed as running
    // meanwhile and close() cuts it short.
    return spawn(std::move(name), [delay, fn = std::move(fn)](std::stop_token stop) {
        if (sleep_unless_stopped(stop, delay)) fn(stop);
    });
}

std::stop_token TaskGroup::stop_token() const { return state_->stop.get_token(); }

bool TaskGroup::stopping() const { return state_->stop.stop_requested(); }

void TaskGroup::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    // Outside the lock, because request_stop() runs stop callbacks on this thread and one of them
    // may call back into the group.
    state_->stop.request_stop();
}

std::vector<std::string> TaskGroup::wait(std::chrono::steady_clock::time_point deadline, const std::function<void()>& between) {
    using namespace std::chrono_literals;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (state_->running.empty()) return {};
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (between) {
            // Unlocked so that `between` may use the group and tasks can leave the list; one that
            // ended meanwhile notified nobody, hence the second test for empty.
            lock.unlock();
            between();
            lock.lock();
            if (state_->running.empty()) return {};
        }
        state_->ended.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + 20ms));
    }
    std::vector<std::string> left;
    for (const auto& [id, name] : state_->running) left.push_back(name);
    return left;
}

std::vector<std::string> TaskGroup::running() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& [id, name] : state_->running) out.push_back(name);
    return out;
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Nothing notifies `cv` and the predicate stays false, so only the timeout or a stop ends the
    // wait. An empty token sleeps the full time.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

namespace {
thread_local std::stop_token t_current_stop;
}  // namespace

std::stop_token current_stop_token() { return t_current_stop; }

// The old token is kept for the destructor, so nested scopes must end in reverse order, on the
// thread that made them.
StopScope::StopScope(std::stop_token token) : previous_(std::exchange(t_current_stop, std::move(token))) {}

StopScope::~StopScope() { t_current_stop = std::move(previous_); }

}  // namespace harlum
