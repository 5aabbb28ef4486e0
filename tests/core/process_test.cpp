#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "base/process.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {
bool pid_gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }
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
