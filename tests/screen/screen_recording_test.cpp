// Screen recording in the main program: the real trellick under Xvfb for the whole way through
// (page commands, the local API route, quit), and a stand-in recorder script for the ways a
// recorder can fail to start or end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "app/api_route.hpp"
#include "app/app.hpp"
#include "app/vault.hpp"
#include "base/dates.hpp"
#include "screen/screen_recording.hpp"
#include "support/desktop.hpp"
#include "support/components.hpp"
#include "support/support.hpp"

namespace harlum::test {
namespace {

using namespace std::chrono_literals;

// Calls the route's handler directly, without a network connection. A reply that is not valid JSON
// comes back as null, so the field checks of the caller fail rather than the parsing.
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
        // Counting starts afresh on each pass over the recorded events: with seen = 2, the first
        // two of that name are skipped and the third is returned.
        size_t n = 0;
        for (const auto& e : t.events())
            if (e.name == name && n++ == seen) return e;
        // Used as a pause of 50 ms between two looks, since no event has this name.
        t.wait_event("no such event", 50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// Taken before an action and handed to event_after, so that an event of an earlier action is not
// mistaken for the new one.
size_t count_events(TestApp& t, const std::string& name) {
    size_t n = 0;
    for (const auto& e : t.events()) n += e.name == name;
    return n;
}

// The third field of the stat file is the state. A process that has ended but was not yet
// collected shows Z and counts as gone, and a missing file makes the reads fail. The fields are
// split at blanks, so the program's name must not contain any.
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    return stat >> id >> name >> state && state != "Z";
}

TEST(ScreenRecordingReal, StartStatusStopThroughThePageAndTheLocalApi) {
    TempHome home;
    VirtualDisplay display{false};
    if (!display.ready()) HARLUM_SKIP_WITHOUT_COMPONENT("Xvfb could not be started");
    // No socket exists at this path in the fresh home, so the recording has to run without sound.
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
    // The mic value is not even a boolean, yet the answer is the conflict with the running
    // recording.
    auto again = api(t.app(), Json{{"action", "start"}, {"mic", "yes"}}, 409);
    EXPECT_EQ(again["error"]["message"], "A screen recording is already running.");
    auto page_again = t.call("screen_record_start");
    ASSERT_FALSE(page_again);
    EXPECT_EQ(page_again.error().message, "A screen recording is already running.");

    // Long enough for the check below that more than 1.4 seconds were recorded.
    std::this_thread::sleep_for(1500ms);
    auto stopped = api(t.app(), Json{{"action", "stop"}}, 200);
    EXPECT_EQ(stopped["path"], movie.string());
    EXPECT_EQ(stopped["mic"], false);
    EXPECT_GT(stopped["seconds"].get<double>(), 1.4);
    EXPECT_EQ(stopped["bytes"].get<std::uintmax_t>(), fs::file_size(movie));
    EXPECT_FALSE(stopped.contains("error"));
    // The stop file has the movie's name with another extension, and must be gone once the
    // recording has ended.
    EXPECT_FALSE(fs::exists(fs::path(movie).replace_extension("stop")));
    // The recorder's last line also reaches the page as an event, with the same size as the answer
    // to the stop.
    auto last_line = t.wait_event("screenrec-event", 5s);
    ASSERT_TRUE(last_line);
    EXPECT_EQ(last_line->payload["bytes"], stopped["bytes"]);

    auto idle = t.call("screen_record_status");
    ASSERT_TRUE(idle);
    // Once idle, the status holds just these two fields; the path of the finished movie is no
    // longer reported.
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
    // Nobody stopped the recording, so the quit has to do it, and it must leave a finished movie.
    EXPECT_TRUE(t.app().shutdown());
    fs::path movie = started->get<std::string>();
    // The frames are really decoded and counted. An MP4 file whose index was never written could
    // not be read at all.
    auto probed = run_program({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames", "-of",
                               "csv=p=0", movie.string()});
    // 30 frames in 1.5 seconds is a rate of 20 a second. Output that is not a number counts as 0
    // and fails here too.
    EXPECT_GE(std::atoi(probed.out.c_str()), 30) << probed.out << probed.err;
    // The recorder is given the file through this process's descriptor of it.
    auto ps = run_program({"pgrep", "-f", "record-screen --out /proc/" + std::to_string(::getpid()) + "/fd/"});
    // pgrep exits with a non-zero code when nothing matches, and it never lists itself. The
    // process id in the pattern limits the search to recorders started by this test program.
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
  wait-go) while [ ! -e "$GO" ]; do sleep 0.05; done;;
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

// Runs the recording code against the shell script above. The script reads the movie path from its
// third argument and the stop file from its fifth, so the tests depend on that order. Its first
// case block acts before the "recording" line, where a start can still fail; the second acts after
// it, when the recording already runs. The modes that hang use exec, so the sleep keeps the
// process id written to the log, and a check of that id covers the process that really hangs.
class ScreenRecordingStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(dir / "recorder.sh", kStandIn);
        fs::permissions(dir / "recorder.sh", fs::perms::owner_all);
        set_screen_recorder_program(dir / "recorder.sh");
        // Has to be longer than the one second the slow mode sleeps, and is kept short because the
        // silent mode uses up the whole wait.
        set_screen_record_start_wait(1500ms);
        home.env().set("STANDIN_LOG", (dir / "launches").string());
    }
    // The program and the wait are set for the whole process, so without this a later test would
    // launch a script whose folder is gone.
    void TearDown() override {
        set_screen_recorder_program(std::nullopt);
        set_screen_record_start_wait(40s);
    }
    // The script reads the variable when it is launched, so the mode must be chosen before the
    // start.
    void mode(const std::string& m) { home.env().set("SCREEN_STANDIN", m); }
    // Process ids in launch order, the newest last. Without a launch there is no log file and the
    // list is empty.
    std::vector<pid_t> launches() {
        std::vector<pid_t> out;
        std::ifstream in(dir / "launches");
        for (pid_t p; in >> p;) out.push_back(p);
        return out;
    }

    // Members are destroyed in reverse order, so the app goes first, while its home and the
    // script's folder still exist.
    TempHome home;
    TempDir dir;
    TestApp t;
};

TEST_F(ScreenRecordingStandIn, FailedStartsSayWhyAndLeaveNothingRunning) {
    struct Case {
        std::string mode;
        std::string error;
        // The whole payload expected in the screenrec-state event.
        Json state;
    };
    // An error line wins over the exit code: the first two cases both exit with 6, but only the
    // one without a line gets the fixed text about X11. Another exit code gives the general
    // message. The silent recorder never exits by itself, so it is the wait that ends the start,
    // and its event carries no error.
    const std::vector<Case> cases = {
        {"error-line", "the X display refused the capture",
         Json{{"recording", false}, {"error", "the X display refused the capture"}}},
        {"exit6", "Screen recording needs an X11 session Harlum can record.",
         Json{{"recording", false}, {"error", "Screen recording needs an X11 session Harlum can record."}}},
        {"exit1", "The recorder stopped before it started.",
         Json{{"recording", false}, {"error", "The recorder stopped before it started."}}},
        {"silent", "The recorder did not start.", Json{{"recording", false}}},
    };
    // All cases share one app, so each failed start must also leave it ready for the next.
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
        // Gives a recorder that was told to end a moment to disappear.
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(process_alive(launches().back())) << "the recorder was left running";
    }
}

TEST_F(ScreenRecordingStandIn, TwoStartsAtOnceLaunchOneRecorder) {
    mode("slow");
    // Called directly on a second thread, because a start blocks until the recorder has reported.
    auto other = std::async(std::launch::async, [&] { return start_screen_recording(t.app(), true, std::nullopt); });
    // By now the first recorder is in its one-second sleep: launched, but not yet recording. The
    // second start must be refused in this state as well.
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
    // Waits until the recorder has reported its end, so that the stop below meets one that
    // finished by itself.
    auto line = t.wait_event("screenrec-event", 5s);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->payload["error"], "the screen capture stopped");
    auto began = std::chrono::steady_clock::now();
    // The stop still succeeds and hands over the recorder's last line, with its error and the 4
    // bytes written before the cut.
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
    // Made only after the start: a stop file name that is already taken would make the start pass
    // on to another movie name.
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
    // In this mode the script writes no movie, so the test makes the empty one. The script still
    // reports 5 bytes at the end, which shows that the file's real size decides.
    write_text(started->get<std::string>(), "");
    auto stopped = t.call("screen_record_stop");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Nothing was recorded.");
    EXPECT_FALSE(fs::exists(started->get<std::string>()));
}

// Recordings are numbered as before: a name of the same second is taken as " 2", and a name
// whose stop file a dead recorder left is passed over.
TEST_F(ScreenRecordingStandIn, ARecordingTakesTheNextFreeNameOfItsSecond) {
    // The script has no case for this word, so it runs straight through: report, write the movie,
    // wait for the stop file.
    mode("plain");
    auto folder = *vault_root() / "Recordings";
    fs::create_directories(folder);
    // The seconds the start may fall in, each already holding a recording and a left stop file.
    std::time_t now = std::time(nullptr);
    // Kept to check afterwards that the name chosen belongs to one of the prepared seconds.
    std::set<std::string> stems;
    // Twenty seconds are prepared because the start takes its name from its own clock, a little
    // later than now.
    for (int s = 0; s < 20; ++s) {
        std::time_t at = now + s;
        std::tm tm{};
        ::localtime_r(&at, &tm);
        auto stem = dates::format(tm, "%Y-%m-%d %H.%M.%S") + " Screen recording";
        write_text(folder / (stem + ".mp4"), "earlier");
        // With the plain name taken by a movie and " 2" by a stop file, " 3" is the first free
        // name in each of these seconds.
        write_text(folder / (stem + " 2.stop"), "stop");
        stems.insert(stem);
    }
    auto started = t.call("screen_record_start");
    ASSERT_TRUE(started) << started.error().message;
    fs::path movie = started->get<std::string>();
    EXPECT_EQ(movie.parent_path(), folder);
    auto name = movie.filename().string();
    ASSERT_TRUE(name.ends_with(" 3.mp4")) << name;
    // The ending " 3.mp4" has 6 characters; what is left is the name without its number.
    EXPECT_TRUE(stems.contains(name.substr(0, name.size() - 6))) << name;
    auto stopped = t.call("screen_record_stop");
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ((*stopped)["path"], movie.string());
    // The content tells the new movie from the prepared ones, which hold "earlier".
    EXPECT_EQ(read_text(movie), "movie");
    EXPECT_FALSE(fs::exists(fs::path(movie).replace_extension("stop")));
}

// The vault's Recordings folder made a link to a folder outside: the start is refused as every
// vault writer refuses it, and no recorder runs. A link to a folder inside the vault is followed.
// Swapped for a link outside while the recorder starts, the recording still lands in the folder
// that was reached, never outside.
TEST_F(ScreenRecordingStandIn, ARecordingNeverLandsOutsideTheVault) {
    mode("plain");
    // Longer than the fixture's wait, because the last start below is held up until the test has
    // swapped the folders.
    set_screen_record_start_wait(10s);
    auto root = *vault_root();
    auto outside = home / "outside";
    fs::create_directories(outside);
    ASSERT_TRUE(ensure_vault());
    // Whatever is at this name must go first, since a link cannot be made over an existing folder.
    fs::remove_all(root / "Recordings");
    fs::create_directory_symlink(outside, root / "Recordings");
    auto refused = t.call("screen_record_start");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kEscapesVault);
    EXPECT_TRUE(launches().empty()) << "a recorder was started";
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(*t.call("screen_record_status"), (Json{{"recording", false}, {"seconds", 0.0}}));

    // Removes only the link, not the folder it points to.
    fs::remove(root / "Recordings");
    fs::create_directories(root / "Meetings/screen");
    fs::create_directory_symlink(root / "Meetings/screen", root / "Recordings");
    auto inside = t.call("screen_record_start");
    ASSERT_TRUE(inside) << inside.error().message;
    ASSERT_TRUE(t.call("screen_record_stop"));
    // The returned path leads through the link; the movie itself lies in the linked folder.
    EXPECT_EQ(read_text(root / "Meetings/screen" / fs::path(inside->get<std::string>()).filename()), "movie");

    // Swapped once the name is taken and before the recorder writes.
    fs::remove(root / "Recordings");
    fs::create_directory(root / "Recordings");
    // In this mode the script neither reports nor writes until the file named by GO exists.
    mode("wait-go");
    home.env().set("GO", (dir / "go").string());
    auto starting = std::async(std::launch::async, [&] { return start_screen_recording(t.app(), false, std::nullopt); });
    // The first entry in the folder shows that the name has been taken. The loop gives up after 10
    // seconds rather than hang.
    auto until = std::chrono::steady_clock::now() + 10s;
    while (fs::is_empty(root / "Recordings") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    // A rename moves the folder itself, so a file already open in it moves along, while a new
    // lookup of the old path meets the link made next.
    fs::rename(root / "Recordings", root / "Meetings/kept");
    fs::create_directory_symlink(outside, root / "Recordings");
    // Lets the recorder go on, now that the path leads outside.
    write_text(dir / "go", "");
    auto started = starting.get();
    ASSERT_TRUE(started) << started.error().message;
    // The answer still names the place in the vault, although Recordings is a link to the outside
    // by now.
    EXPECT_EQ(fs::path(*started).parent_path(), root / "Recordings");
    auto status = t.call("screen_record_status");
    EXPECT_EQ((*status)["path"], *started);
    auto stopped = t.call("screen_record_stop");
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ((*stopped)["bytes"], 5);
    EXPECT_TRUE(fs::is_empty(outside)) << "the recording or its stop file landed outside the vault";
    auto name = fs::path(*started).filename();
    // Both the movie and the removal of the stop file followed the folder to its new name.
    EXPECT_EQ(read_text(root / "Meetings/kept" / name), "movie");
    EXPECT_FALSE(fs::exists(root / "Meetings/kept" / fs::path(name).replace_extension("stop")));
    // The recorder's lines tell the page the vault's path, not the descriptor it was given.
    for (const auto& e : t.events()) {
        // Not every line of the recorder has a path, so those without one are passed over.
        if (e.name == "screenrec-event" && e.payload.contains("path")) {
            EXPECT_EQ(fs::path(e.payload["path"].get<std::string>()).parent_path(), root / "Recordings") << e.payload;
        }
    }
}

}  // namespace
}  // namespace harlum::test
