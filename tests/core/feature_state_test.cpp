/*
 * Checks the state an application hands out by type: one instance per type and application even
 * when many threads ask at once, destroyed after the application's tasks have ended, newest first.
 * The destruction order is read from a global log that destructors and a task append to under a
 * mutex, so the log has to be emptied before the application is made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/support.hpp"

namespace harlum::test {
namespace {

using namespace std::chrono_literals;

std::mutex g_log_mutex;
std::vector<std::string> g_log;

void log_line(std::string line) {
    std::lock_guard lock(g_log_mutex);
    g_log.push_back(std::move(line));
}

std::atomic<int> g_made{0};

struct Counted {
    Counted() { ++g_made; }
    int value = 0;
};

template <char Name>
struct Logged {
    ~Logged() { log_line(std::string("state ") + Name + " gone"); }
};

TEST(FeatureState, ThreadsAskingAtOnceShareOneInstancePerApplication) {
    TestApp a, b;
    g_made = 0;
    std::atomic<bool> go{false};
    std::vector<Counted*> seen(16);
    std::vector<std::thread> threads;
    // The threads spin until go is set, so their first requests fall close together and race to
    // create the instance.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = &a.app().feature_state<Counted>();
        });
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(g_made, 1);
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_NE(&b.app().feature_state<Counted>(), seen[0]) << "each application has its own";
    EXPECT_EQ(g_made, 2);
}

TEST(FeatureState, OutlivesTheTasksAndGoesNewestFirst) {
    {
        std::lock_guard lock(g_log_mutex);
        g_log.clear();
    }
    {
        TestApp t;
        t.app().feature_state<Logged<'a'>>();
        t.app().feature_state<Logged<'b'>>();
        ASSERT_TRUE(t.app().tasks().spawn("slow to stop", [](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
            // The wait after the stop request gives state that did not wait for the task time to
            // be destroyed first, which would put its line ahead of "task ended".
            std::this_thread::sleep_for(50ms);
            log_line("task ended");
        }));
    }
    std::lock_guard lock(g_log_mutex);
    EXPECT_EQ(g_log, (std::vector<std::string>{"task ended", "state b gone", "state a gone"}));
}

}  // namespace
}  // namespace harlum::test
