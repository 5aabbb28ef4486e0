// The call watcher on real processes: a copy of `sleep` named like a call application.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "meetings/meeting.hpp"
#include "app/settings.hpp"
#include "meetings/callwatch.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

TEST(CallWatch, MatchesWholeProcessNamesInListOrder) {
    struct Case {
        std::vector<std::string> names;
        std::optional<std::string> app;
    };
    const Case cases[] = {
        {{"/Applications/zoom.us.app/Contents/MacOS/zoom.us"}, "Zoom"},
        {{"zoom.us helper"}, std::nullopt},
        {{"bash", "Discord", "zoom"}, "Discord"},
        {{"teams-for-linux"}, "Microsoft Teams"},
        {{"  skypeforlinux "}, "Skype"},
        {{"CiscoCollabHost"}, "Webex"},
        {{"GoTo"}, "GoTo Meeting"},
        {{"zoomer", "Zoom", "teams2"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(match_call_app(c.names), c.app) << testing::PrintToString(c.names);
}

// A copy of sleep whose process name is `name`, running until the object goes.
struct FakeApp {
    std::shared_ptr<Process> process;
    FakeApp(const TempDir& dir, const std::string& name) {
        auto path = dir / name;
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        auto spawned = Process::spawn({.argv = {path.string(), "60"}});
        EXPECT_TRUE(spawned);
        if (spawned) process = *spawned;
        // The child has its name only once it has run `exec`.
        for (int i = 0; i < 200 && std::ranges::count(running_process_names(), name.substr(0, 15)) == 0; ++i)
            std::this_thread::sleep_for(10ms);
    }
    ~FakeApp() { stop(); }
    void stop() {
        if (!process) return;
        process->kill();
        process->wait(5s);
        process.reset();
    }
};

// Process names are the whole machine's, and ctest runs these tests side by side: each test that
// starts a fake call application holds this lock for its whole run, so one never sees another's.
struct CallAppsLock {
    int fd = ::open("/tmp/harlum-test-call-apps.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    CallAppsLock() {
        if (fd >= 0) ::flock(fd, LOCK_EX);
    }
    ~CallAppsLock() {
        if (fd >= 0) ::close(fd);
    }
    CallAppsLock(const CallAppsLock&) = delete;
    CallAppsLock& operator=(const CallAppsLock&) = delete;
};

std::vector<RecordedEvent> call_events(TestApp& t) {
    std::vector<RecordedEvent> out;
    for (auto& e : t.events())
        if (e.name == "call-detected" || e.name == "call-ended") out.push_back(e);
    return out;
}

void set_mode(TestApp& t, const std::string& mode) {
    auto store = t.app().settings();
    ASSERT_TRUE(store);
    set_setting(**store, "meeting_autostart", mode);
}

struct Watcher {
    std::stop_source stop;
    std::thread thread;
    Watcher(TestApp& t, CallWatchOptions options) {
        thread = std::thread([&t, options, token = stop.get_token()] { watch_calls(t.app(), token, options); });
    }
    ~Watcher() {
        stop.request_stop();
        thread.join();
    }
};

bool wait_for(TestApp& t, size_t count) {
    t.shell().run_until([&] { return call_events(t).size() >= count; }, std::chrono::steady_clock::now() + 5s);
    return call_events(t).size() >= count;
}

TEST(CallWatch, AsksWhenACallAppStartsAndSaysWhenItEnds) {
    CallAppsLock lock;
    TempHome home;
    TempDir dir;
    TestApp t;
    set_mode(t, "ask");
    Watcher watcher(t, {.period = 100ms});
    {
        // A name of the full 15 bytes Linux keeps.
        FakeApp teams(dir, "teams-for-linux");
        auto names = running_process_names();
        EXPECT_NE(std::ranges::find(names, "teams-for-linux"), names.end());
        ASSERT_TRUE(wait_for(t, 1));
        // One event per call, however many checks it lasts.
        std::this_thread::sleep_for(400ms);
        t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + 50ms);
        ASSERT_EQ(call_events(t).size(), 1u);
        EXPECT_EQ(call_events(t)[0].name, "call-detected");
        EXPECT_EQ(call_events(t)[0].payload, (Json{{"app", "Microsoft Teams"}, {"started", false}}));
    }
    ASSERT_TRUE(wait_for(t, 2));
    EXPECT_EQ(call_events(t)[1].name, "call-ended");
    EXPECT_EQ(call_events(t)[1].payload, Json::object());
}

TEST(CallWatch, CallAppRunningNamesTheFakeZoom) {
    CallAppsLock lock;
    TempDir dir;
    TestApp t;
    FakeApp zoom(dir, "zoom");
    EXPECT_EQ(*t.call("call_app_running"), "Zoom");
}

TEST(CallWatch, StartsARecordingWithAutoAndDoesNothingWhenOff) {
    CallAppsLock lock;
    TempHome home;
    TempDir dir;
    TestApp t;
    auto recorder = dir / "recorder";
    write_text(recorder, "#!/bin/bash\necho '{\"event\":\"recording\"}'\nwhile [ ! -e \"$5\" ]; do sleep 0.05; done\nrm -f \"$5\"\n");
    ::chmod(recorder.c_str(), 0755);

    set_mode(t, "off");
    {
        Watcher watcher(t, {.period = 100ms, .launch = {{recorder.string()}}});
        FakeApp skype(dir, "skypeforlinux");
        t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + 600ms);
        EXPECT_TRUE(call_events(t).empty());
        set_mode(t, "auto");
        ASSERT_TRUE(wait_for(t, 1));
    }
    EXPECT_EQ(call_events(t)[0].payload, (Json{{"app", "Skype"}, {"started", true}}));
    EXPECT_TRUE(is_meeting_recording(t.app()));
    // the stand-in recorder captures no sound, and the stop says so instead of claiming a recording
    EXPECT_FALSE(t.call("meeting_stop"));
}

TEST(CallWatch, EveryApplicationInTheProcessStartsItsOwnWatcher) {
    TempHome home;
    for (int round = 0; round < 2; ++round) {
        TestApp t;
        ASSERT_TRUE(t.app().run_setup());
        auto running = t.app().tasks().running();
        EXPECT_NE(std::find(running.begin(), running.end(), "call watcher"), running.end()) << "application " << round;
    }
}

}  // namespace
