/*
 * Checks background work from start to quit, first on a bare TaskGroup and then through a whole
 * application. Tasks get a stop token; closing the group asks them to stop and refuses new ones,
 * and waiting reports by name those still running at the deadline. The command registered here
 * ends only through that token, which lets the last test show that shutdown waits for it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "base/tasks.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A command that runs until the application quits, then still needs the application and the
// main thread for a moment, as a finishing download or dictation does.
HARLUM_MODULE(tasks_test_commands) {
    reg.command(make_command("t_until_quit", Mode::Async, {}, [](App& app) -> Result<std::string> {
        // The sleep returns true after its full time and false once a stop is asked for, so the
        // loop ends at quit and not after ten seconds.
        while (sleep_unless_stopped(app.tasks().stop_token(), 10s)) {
        }
        std::this_thread::sleep_for(200ms);
        app.shell().run_on_main([] {});
        // Seen by the quit test as proof that code after the stop still ran and could reach the
        // application.
        emit_event(app, "chat-done", Json::object());
        return std::string("stopped");
    }));
}

TEST(TaskGroup, CloseStopsRefusesAndNamesTheTasksLeft) {
    TaskGroup group;
    std::atomic<bool> obedient_done{false}, late_ran{false};
    ASSERT_TRUE(group.spawn("obedient", [&](std::stop_token stop) {
        while (sleep_unless_stopped(stop, 10s)) {
        }
        obedient_done = true;
    }));
    // Ignores its token and takes 700 ms: too long for the first wait of 150 ms, well within the
    // second of 5 s.
    ASSERT_TRUE(group.spawn("stubborn", [](std::stop_token) { std::this_thread::sleep_for(700ms); }));
    // Counts as running while its delay passes, which is why the loop below can wait for three
    // tasks. Closing ends the delay without running the work.
    ASSERT_TRUE(group.spawn_after("late", 10s, [&](std::stop_token) { late_ran = true; }));
    while (group.running().size() < 3) std::this_thread::sleep_for(1ms);

    group.close();
    EXPECT_EQ(group.spawn("after", [](std::stop_token) {}).error().message, "the application is quitting");
    int between = 0;
    auto start = Clock::now();
    // The wait returns the names left at its deadline and calls the given function in the
    // meantime. "obedient" and "late" are absent, so both ended within the 150 ms.
    EXPECT_EQ(group.wait(start + 150ms, [&] { ++between; }), std::vector<std::string>{"stubborn"});
    EXPECT_LT(Clock::now() - start, 5s);  // the list above shows it did not wait for "stubborn"
    EXPECT_GT(between, 0);
    EXPECT_TRUE(obedient_done);
    EXPECT_EQ(group.wait(Clock::now() + 5s), std::vector<std::string>{});
    EXPECT_FALSE(late_ran) << "delayed work ran after the stop";
}

TEST(TaskGroup, TasksStartedTogetherRunSideBySide) {
    TaskGroup group;
    // Idle pool threads from earlier work must not make later tasks queue behind each other.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(group.spawn("warm-up", [](std::stop_token) {}));
    ASSERT_TRUE(group.wait(Clock::now() + 5s).empty());
    // More tasks than the two warm-ups can have left threads for. Each waits up to 3 s for all
    // eight to arrive; if one had to queue for a thread, the first to give up would have seen
    // fewer than eight, and met would stay below 8.
    constexpr int kTasks = 8;
    std::atomic<int> arrived{0}, met{0};
    for (int i = 0; i < kTasks; ++i)
        ASSERT_TRUE(group.spawn("meeting", [&](std::stop_token) {
            ++arrived;
            auto until = Clock::now() + 3s;
            while (arrived < kTasks && Clock::now() < until) std::this_thread::sleep_for(1ms);
            if (arrived == kTasks) ++met;
        }));
    ASSERT_TRUE(group.wait(Clock::now() + 10s).empty());
    EXPECT_EQ(met, kTasks);
}

TEST(AppQuit, ShutdownWaitsForRunningCommandsAndRefusesNewOnes) {
    TestApp t;
    // Empty until the responder is called, which tells "no answer yet" apart from an answer that
    // is an error.
    std::optional<Result<Json>> answer;
    CommandRequest req;
    req.name = "t_until_quit";
    req.responder = std::make_shared<Responder>([&](const Result<Json>& r) { answer = r; });
    // Dispatched directly because t.call waits for the answer, and this command gives none before
    // the application quits.
    t.app().dispatcher().dispatch_or_reject(t.app(), std::move(req));
    auto started = Clock::now();
    while (t.app().tasks().running().empty() && Clock::now() - started < 5s) std::this_thread::sleep_for(1ms);
    // The command has to be running before shutdown starts, or it could be refused instead of
    // waited for.
    ASSERT_EQ(t.app().tasks().running(), std::vector<std::string>{"t_until_quit"});

    auto start = Clock::now();
    EXPECT_TRUE(t.app().shutdown()) << "the command did not end within the deadline";
    EXPECT_LT(Clock::now() - start, App::kQuitDeadline);
    ASSERT_TRUE(answer.has_value()) << "shutdown returned before the command ended";
    EXPECT_EQ(**answer, "stopped");
    bool after_stop = false;
    for (const auto& e : t.events()) after_stop |= e.name == "chat-done";
    EXPECT_TRUE(after_stop);

    auto refused = t.call("t_until_quit", Json::object(), 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the application is quitting");
}
