#pragma once
// The task runtime: a worker pool with one thread per core for short work, an elastic pool for
// work that blocks (child processes, downloads, engines), and a timer thread. Created the first
// time anything is spawned; lives until the process ends.
#include <chrono>
#include <functional>
#include <memory>

namespace harlum {

class Runtime {
public:
    using Task = std::function<void()>;

    static Runtime& get();

    // Short, CPU-bound work.
    void spawn(Task task);
    // Work that waits: asynchronous command bodies, child processes, network transfers.
    void spawn_blocking(Task task);
    // Runs `task` on the blocking pool after `delay`.
    void run_after(std::chrono::milliseconds delay, Task task);

    struct Impl;

private:
    Runtime();
    Impl* impl_;
};

}  // namespace harlum
