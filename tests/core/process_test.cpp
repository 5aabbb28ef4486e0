#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {
bool pid_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

size_t thread_count() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// Runs `fn` on a thread and waits for it up to `limit`. When it is stuck, the child's group is
// killed so that the test ends (as a failure) instead of hanging.
bool finishes(const std::function<void()>& fn, std::chrono::seconds limit, pid_t rescue) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t([&] {
        fn();
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    bool in_time;
    {
        std::unique_lock lock(m);
        in_time = cv.wait_for(lock, limit, [&] { return done; });
    }
    if (!in_time) {
        ::kill(-rescue, SIGKILL);
        ::kill(rescue, SIGKILL);
    }
    t.join();
    return in_time;
}
}  // namespace

TEST(Process, ExitCodesAndOutput) {
    struct Case {
        const char* script;
        int code;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"echo hi", 0, "hi\n", ""},
        {"echo oops >&2; exit 3", 3, "", "oops\n"},
        {"printf 'a'; printf 'b' >&2; exit 255", 255, "a", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto r = Process::run({.argv = {"/bin/sh", "-c", c.script}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->exit_code, c.code);
        EXPECT_EQ(r->out, c.out);
        EXPECT_EQ(r->err, c.err);
    }
}

TEST(Process, LargeOutputOnBothPipesDoesNotDeadlock) {
    // 8 MiB on each pipe, written interleaved: a reader that drained only one pipe would hang.
    auto r = Process::run({.argv = {"/bin/sh", "-c",
                                    "for i in 1 2 3 4 5 6 7 8; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; done"}},
                          60s);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->out.size(), 8u << 20);
    EXPECT_EQ(r->err.size(), 8u << 20);
}

TEST(Process, EightMiBThroughCatBothWays) {
    // Written in one call while the output is read: the writer must not keep the readers from
    // storing output, or cat stops reading once its output pipe is full.
    std::string data(8u << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 5);
    auto p = Process::spawn({.argv = {"/bin/cat"}, .pipe_stdin = true});
    ASSERT_TRUE(p);
    auto& cat = **p;
    Result<void> written;
    std::string out;
    bool ok = finishes(
        [&] {
            std::thread writer([&] {
                written = cat.write_stdin(data);
                cat.close_stdin();
            });
            while (auto ev = cat.next_event()) {
                if (ev->kind == ProcessEvent::Kind::Stdout) out += ev->data;
                if (ev->kind == ProcessEvent::Kind::Terminated) break;
            }
            writer.join();
        },
        30s, cat.pid());
    ASSERT_TRUE(ok) << "writing and reading at once hung";
    EXPECT_TRUE(written) << written.error().message;
    EXPECT_EQ(out.size(), data.size());
    EXPECT_TRUE(out == data);
}

TEST(Process, AWriteThatBlocksEnds) {
    // A child that never reads its input: the write fills the pipe and waits, and each of these
    // ends it from outside (or its own time limit does).
    struct Case {
        const char* name;
        std::function<void(Process&)> action;
        std::optional<std::chrono::milliseconds> timeout;
        const char* message;  // nullptr: any failure
    };
    const Case cases[] = {
        {"kill", [](Process& p) { p.kill(SIGKILL); }, std::nullopt, nullptr},
        {"close", [](Process& p) { p.close_stdin(); }, std::nullopt, "the program's input is closed"},
        {"time limit", [](Process&) {}, 300ms, "the program did not take its input in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = Process::spawn({.argv = {"/bin/sleep", "60"}, .pipe_stdin = true});
        ASSERT_TRUE(p);
        auto& child = **p;
        Result<void> written;
        std::thread writer([&] { written = child.write_stdin(std::string(4u << 20, 'x'), c.timeout); });
        std::this_thread::sleep_for(100ms);
        bool ok = finishes(
            [&] {
                c.action(child);
                writer.join();
            },
            10s, child.pid());
        ASSERT_TRUE(ok) << "the blocked write was not ended";
        ASSERT_FALSE(written);
        if (c.message) {
            EXPECT_EQ(written.error().message, c.message);
        }
        child.kill(SIGKILL);
        EXPECT_EQ(child.wait(5s), -1);
    }
}

TEST(Process, ThreadsGoWithTheHandle) {
    const size_t before = thread_count();

    // The child has ended but a grandchild still holds its output pipe: dropping the handle does
    // not leave the reader behind.
    pid_t group;
    {
        auto p = Process::spawn({.argv = {"/bin/sh", "-c", "sleep 5 & exit 0"}});
        ASSERT_TRUE(p);
        group = (*p)->pid();
        EXPECT_EQ((*p)->wait(5s), 0);
    }
    EXPECT_EQ(thread_count(), before);
    ::kill(-group, SIGKILL);

    // Dropped while the child runs: the child is neither killed nor waited for, it is reaped when
    // it ends, and its threads are joined by a later spawn.
    pid_t pid;
    {
        auto p = Process::spawn({.argv = {"/bin/sh", "-c", "sleep 0.5; echo done"}});
        ASSERT_TRUE(p);
        pid = (*p)->pid();
    }
    EXPECT_FALSE(pid_gone(pid)) << "the drop waited for the child or killed it";
    for (int i = 0; i < 500 && !pid_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(pid_gone(pid)) << "the child was not reaped";
    for (int i = 0; i < 500 && thread_count() != before; ++i) {
        ASSERT_TRUE(Process::run({.argv = {"/bin/true"}}));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(thread_count(), before);
}

TEST(Process, StdinAndEventOrder) {
    auto p = Process::spawn({.argv = {"/bin/cat"}, .pipe_stdin = true});
    ASSERT_TRUE(p);
    ASSERT_TRUE((*p)->write_stdin("line one\n"));
    (*p)->close_stdin();
    std::string out;
    std::optional<ProcessEvent> ev;
    while ((ev = (*p)->next_event(5s))) {
        if (ev->kind == ProcessEvent::Kind::Stdout) out += ev->data;
        if (ev->kind == ProcessEvent::Kind::Terminated) break;
    }
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, ProcessEvent::Kind::Terminated) << "Terminated comes last";
    EXPECT_EQ(out, "line one\n");
    EXPECT_FALSE((*p)->next_event(100ms)) << "nothing after Terminated";
}

TEST(Process, KillReachesTheGroupAndLeavesNoZombie) {
    auto p = Process::spawn({.argv = {"/bin/sh", "-c", "sleep 60 & sleep 60; wait"}});
    ASSERT_TRUE(p);
    pid_t pid = (*p)->pid();
    std::this_thread::sleep_for(100ms);
    (*p)->kill(SIGKILL);
    EXPECT_EQ((*p)->wait(5s), -1);
    for (int i = 0; i < 100 && !pid_gone(pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(pid_gone(pid)) << "the child was not reaped";
    // The grandchild is dead too: gone, or a zombie waiting for whoever adopted it.
    auto r = Process::run({.argv = {"ps", "-o", "stat=", "-g", std::to_string(pid)}});
    ASSERT_TRUE(r);
    for (char c : r->out) EXPECT_TRUE(c == 'Z' || c == '\n' || c == ' ' || c == '+' || c == 's') << "alive: " << r->out;
}

TEST(Process, RunTimesOutAndKills) {
    auto start = std::chrono::steady_clock::now();
    auto r = Process::run({.argv = {"/bin/sleep", "30"}}, 200ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->signal, SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Process, StopFile) {
    TempDir dir;
    auto stop = dir / "stop";
    // The child waits for its stop file, removes it, prints a last line and ends.
    auto script = "while [ ! -e '" + stop.string() + "' ]; do sleep 0.02; done; rm '" + stop.string() + "'; echo '{\"done\":true}'";
    auto p = Process::spawn({.argv = {"/bin/sh", "-c", script}});
    ASSERT_TRUE(p);
    ASSERT_TRUE(write_stop_file(stop));
    EXPECT_TRUE(wait_until_gone(stop, 5s));
    EXPECT_EQ((*p)->wait(5s), 0);
    EXPECT_FALSE(wait_until_gone(dir / "never-there-but", 0ms) == false);
}

TEST(Process, AProgramThatCannotStartIsNamed) {
    auto r = Process::spawn({.argv = {"/nonexistent/sherpa-onnx-offline"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "could not start /nonexistent/sherpa-onnx-offline: No such file or directory");
    auto r2 = Process::spawn({.argv = {"no-such-program-here"}});
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().message.find("could not start no-such-program-here"), std::string::npos);
}
