#pragma once
// A task group: the background work one owner starts, each task under a name and with the
// group's stop token, on the runtime's blocking pool. Closing the group refuses new tasks and
// asks the running ones to stop; the owner then waits for them, with a deadline, before the
// things they use go away.
#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace harlum {

class TaskGroup {
public:
    using Fn = std::function<void(std::stop_token)>;

    TaskGroup();
    // Does not wait: the owner closes the group and waits before it destroys what tasks use.
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts `fn` as the task `name`. Fails with "the application is quitting" once closed.
    Result<void> spawn(std::string name, Fn fn);
    // The same after `delay`; a stop during the delay ends the task without running `fn`.
    Result<void> spawn_after(std::string name, std::chrono::milliseconds delay, Fn fn);

    std::stop_token stop_token() const;
    bool stopping() const;

    // Refuses new tasks and asks every running one to stop.
    void close();
    // Waits until every task has ended or the deadline has passed, and answers the names of the
    // tasks still running. `between` runs on the waiting thread about every 20 ms while it waits.
    std::vector<std::string> wait(std::chrono::steady_clock::time_point deadline,
                                  const std::function<void()>& between = {});
    // The names of the running tasks, oldest first.
    std::vector<std::string> running() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Sleeps for `duration` unless a stop is requested first; false when it was.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds duration);

// The stop token of the job the calling thread works for, where one was set with StopScope (a
// request of the local HTTP interface, whose client may hang up); an empty token elsewhere. The
// child processes the job waits for are ended when it is stopped.
std::stop_token current_stop_token();

// Sets current_stop_token for this thread while it lives.
class StopScope {
public:
    explicit StopScope(std::stop_token token);
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    std::stop_token previous_;
};

}  // namespace harlum
