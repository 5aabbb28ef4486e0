// Screen recording in the main program: the real trellick under Xvfb for the whole way through
// (page commands, the local API route, quit), and a stand-in recorder script for the ways a
// recorder can fail to start or end.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/api_route.hpp"
#include "app/app.hpp"
#include "screen/screen_recording.hpp"
#include "support/desktop.hpp"
#include "support/components.hpp"
#include "support/support.hpp"

namespace harlum::test {
namespace {

using namespace std::chrono_literals;

Json api(App& app, const Json& body, int expected_status) {
    const ApiHandler* handler = app.api_handler("/harlum/screen-record");
    if (!handler) {
        ADD_FAILURE() << "no handler for /harlum/screen-record";
        return nullptr;
    }
    auto reply = (*handler)(app, body);
    EXPECT_EQ(reply.status, expected_status) << reply.body;
    return parse_json(reply.body).value_or(Json());
}

// The first event of that name after the first `seen` of them.
std::optional<RecordedEvent> event_after(TestApp& t, const std::string& name, size_t seen) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        size_t n = 0;
        for (const auto& e : t.events())
            if (e.name == name && n++ == seen) return e;
        t.wait_event("no such event", 50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

size_t count_events(TestApp& t, const std::string& name) {
    size_t n = 0;
    for (const auto& e : t.events()) n += e.name == name;
    return n;
}

bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    return stat >> id >> name >> state && state != "Z";
}

TEST(ScreenRecordingReal, StartStatusStopThroughThePageAndTheLocalApi) {
    TempHome home;
    VirtualDisplay display{false};
    if (!display.ready()) HARLUM_SKIP_WITHOUT_COMPONENT("Xvfb could not be started");
    home.env().set("PULSE_SERVER", "unix:" + (home / "no-sound").string());
    TestApp t;

    auto started = t.call("screen_record_start", Json{{"region", "0,0,200,100"}, {"mic", nullptr}});
    ASSERT_TRUE(started) << started.error().message;
    fs::path movie = started->get<std::string>();
    EXPECT_EQ(movie.parent_path().filename(), "Recordings");
    EXPECT_TRUE(movie.filename().string().ends_with(" Screen recording.mp4"));
    auto state = t.wait_event("screenrec-state", 5s);
    ASSERT_TRUE(state);
    // Without a sound server the start already says so, not only the end.
    EXPECT_EQ(state->payload, (Json{{"recording", true},
                                    {"path", movie.string()},
                                    {"mic", false},
                                    {"warning", "no sound server is running: the recording has no sound"}}));

    // One recording shared by the page and the local API.
    auto status = api(t.app(), Json{{"action", "status"}}, 200);
    EXPECT_EQ(status["recording"], true);
    EXPECT_EQ(status["path"], movie.string());
    auto again = api(t.app(), Json{{"action", "start"}, {"mic", "yes"}}, 409);
    EXPECT_EQ(again["error"]["message"], "A screen recording is already running.");
    auto page_again = t.call("screen_record_start");
    ASSERT_FALSE(page_again);
    EXPECT_EQ(page_again.error().message, "A screen recording is already running.");

    std::this_thread::sleep_for(1500ms);
    auto stopped = api(t.app(), Json{{"action", "stop"}}, 200);
    EXPECT_EQ(stopped["path"], movie.string());
    EXPECT_EQ(stopped["mic"], false);
    EXPECT_GT(stopped["seconds"].get<double>(), 1.4);
    EXPECT_EQ(stopped["bytes"].get<std::uintmax_t>(), fs::file_size(movie));
    EXPECT_FALSE(stopped.contains("error"));
    EXPECT_FALSE(fs::exists(fs::path(movie).replace_extension("stop")));
    auto last_line = t.wait_event("screenrec-event", 5s);
    ASSERT_TRUE(last_line);
    EXPECT_EQ(last_line->payload["bytes"], stopped["bytes"]);

    auto idle = t.call("screen_record_status");
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, (Json{{"recording", false}, {"seconds", 0.0}}));
    auto second_stop = t.call("screen_record_stop");
    ASSERT_FALSE(second_stop);
    EXPECT_EQ(second_stop.error().message, "No screen recording is running.");
    EXPECT_EQ(api(t.app(), Json{{"action", "stop"}}, 409)["error"]["message"], "No screen recording is running.");
}

TEST(ScreenRecordingReal, QuitFinishesTheRecording) {
    TempHome home;
    VirtualDisplay display{false};
    if (!display.ready()) HARLUM_SKIP_WITHOUT_COMPONENT("Xvfb could not be started");
    home.env().set("PULSE_SERVER", "unix:" + (home / "no-sound").string());
    TestApp t;
    auto started = t.call("screen_record_start", Json{{"region", "0,0,200,100"}});
    ASSERT_TRUE(started) << started.error().message;
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(t.app().shutdown());
    fs::path movie = started->get<std::string>();
    auto probed = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                               "csv=p=0", movie.string()});
    EXPECT_GE(std::atoi(probed.out.c_str()), 30) << probed.out << probed.err;
    auto ps = run_program({"pgrep", "-f", "record-screen --out " + movie.string()});
    EXPECT_NE(ps.exit_code, 0) << "a recorder is still running: " << ps.out;
}

// A stand-in for `trellick record-screen`, its behaviour chosen by SCREEN_STANDIN. Every launch
// appends its pid to STANDIN_LOG.
constexpr const char* kStandIn = R"(#!/bin/sh
out=$3; stop=$5
echo $$ >> "$STANDIN_LOG"
case "$SCREEN_STANDIN" in
  error-line) echo '{"error":"the X display refused the capture"}'; exit 6;;
  exit6) exit 6;;
  exit1) echo 'not json'; exit 1;;
  silent) exec sleep 600;;
  slow) sleep 1;;
esac
echo "{\"event\":\"recording\",\"path\":\"$out\",\"width\":2,\"height\":2,\"mic\":false}"
case "$SCREEN_STANDIN" in
  cut-short) printf data > "$out"; sleep 0.5; echo "{\"path\":\"$out\",\"bytes\":4,\"error\":\"the screen capture stopped\"}"; exit 0;;
  stuck) exec sleep 600;;
esac
[ "$SCREEN_STANDIN" = empty ] || printf movie > "$out"
while [ ! -e "$stop" ]; do sleep 0.05; done
rm -f "$stop"
echo "{\"path\":\"$out\",\"bytes\":5}"
)";

class ScreenRecordingStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(dir / "recorder.sh", kStandIn);
        fs::permissions(dir / "recorder.sh", fs::perms::owner_all);
        set_screen_recorder_program(dir / "recorder.sh");
        set_screen_record_start_wait(1500ms);
        home.env().set("STANDIN_LOG", (dir / "launches").string());
    }
    void TearDown() override {
        set_screen_recorder_program(std::nullopt);
        set_screen_record_start_wait(40s);
    }
    void mode(const std::string& m) { home.env().set("SCREEN_STANDIN", m); }
    std::vector<pid_t> launches() {
        std::vector<pid_t> out;
        std::ifstream in(dir / "launches");
        for (pid_t p; in >> p;) out.push_back(p);
        return out;
    }

    TempHome home;
    TempDir dir;
    TestApp t;
};

TEST_F(ScreenRecordingStandIn, FailedStartsSayWhyAndLeaveNothingRunning) {
    struct Case {
        std::string mode;
        std::string error;
        Json state;
    };
    const std::vector<Case> cases = {
        {"error-line", "the X display refused the capture",
         Json{{"recording", false}, {"error", "the X display refused the capture"}}},
        {"exit6", "Screen recording needs an X11 session Harlum can record.",
         Json{{"recording", false}, {"error", "Screen recording needs an X11 session Harlum can record."}}},
        {"exit1", "The recorder stopped before it started.",
         Json{{"recording", false}, {"error", "The recorder stopped before it started."}}},
        {"silent", "The recorder did not start.", Json{{"recording", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        mode(c.mode);
        size_t seen = count_events(t, "screenrec-state");
        auto started = t.call("screen_record_start", Json{{"region", ""}});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, c.error);
        auto state = event_after(t, "screenrec-state", seen);
        ASSERT_TRUE(state);
        EXPECT_EQ(state->payload, c.state);
        EXPECT_EQ(*t.call("screen_record_status"), (Json{{"recording", false}, {"seconds", 0.0}}));
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(process_alive(launches().back())) << "the recorder was left running";
    }
}

TEST_F(ScreenRecordingStandIn, TwoStartsAtOnceLaunchOneRecorder) {
    mode("slow");
    auto other = std::async(std::launch::async, [&] { return start_screen_recording(t.app(), true, std::nullopt); });
    std::this_thread::sleep_for(200ms);
    auto second = t.call("screen_record_start", Json{{"mic", true}});
    auto first = other.get();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "A screen recording is already running.");
    EXPECT_EQ(launches().size(), 1u);
    auto status = t.call("screen_record_status");
    EXPECT_EQ((*status)["mic"], true);
    auto stopped = t.call("screen_record_stop");
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ((*stopped)["bytes"], 5);
}

TEST_F(ScreenRecordingStandIn, ARecordingCutShortIsReportedWithItsError) {
    mode("cut-short");
    auto started = t.call("screen_record_start");
    ASSERT_TRUE(started) << started.error().message;
    auto line = t.wait_event("screenrec-event", 5s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->payload["error"], "the screen capture stopped");
    auto began = std::chrono::steady_clock::now();
    auto stopped = t.call("screen_record_stop");
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ((*stopped)["error"], "the screen capture stopped");
    EXPECT_EQ((*stopped)["bytes"], 4);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "a recorder that has ended is not waited for";
    EXPECT_FALSE(fs::exists(fs::path(started->get<std::string>()).replace_extension("stop")));
}

TEST_F(ScreenRecordingStandIn, AFailedStopFileWriteStillEndsTheRecorder) {
    mode("stuck");
    auto started = t.call("screen_record_start");
    ASSERT_TRUE(started) << started.error().message;
    fs::create_directory(fs::path(started->get<std::string>()).replace_extension("stop"));  // cannot be written as a file
    auto stopped = t.call("screen_record_stop");
    ASSERT_FALSE(stopped);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(process_alive(launches().back())) << "the recorder outlived a failed stop";
    EXPECT_EQ(*t.call("screen_record_status"), (Json{{"recording", false}, {"seconds", 0.0}}));
}

TEST_F(ScreenRecordingStandIn, AnEmptyMovieIsDeletedAndReported) {
    mode("empty");
    auto started = t.call("screen_record_start");
    ASSERT_TRUE(started) << started.error().message;
    write_text(started->get<std::string>(), "");
    auto stopped = t.call("screen_record_stop");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Nothing was recorded.");
    EXPECT_FALSE(fs::exists(started->get<std::string>()));
}

}  // namespace
}  // namespace harlum::test
