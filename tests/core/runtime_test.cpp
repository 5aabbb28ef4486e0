#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/runtime.hpp"

using namespace harlum;
using namespace std::chrono_literals;

TEST(Runtime, BlockingTasksNeverQueueBehindEachOther) {
    std::mutex m;
    std::condition_variable cv;
    int finished = 0;
    // Leave at least one idle thread behind, then start tasks back to back that can only end
    // together: each must get a thread of its own even before the idle one has woken up.
    Runtime::get().spawn_blocking([&] {
        std::lock_guard lock(m);
        ++finished;
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return finished == 1; }));
    }
    constexpr int kTasks = 4;
    int started = 0, met = 0;
    for (int i = 0; i < kTasks; ++i) {
        Runtime::get().spawn_blocking([&] {
            std::unique_lock lock(m);
            ++started;
            cv.notify_all();
            if (cv.wait_for(lock, 5s, [&] { return started == kTasks; })) ++met;
            ++finished;
            cv.notify_all();
        });
    }
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&] { return finished == 1 + kTasks; }));
    EXPECT_EQ(met, kTasks) << "a task waited for a thread while another one held it";
}
