// Meeting recording through the real dispatcher: the real trellick on a private PulseAudio, and
// stand-in recorder scripts for the ways a recorder fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "meetings/meeting.hpp"
#include "support/audio_fixtures.hpp"
#include "support/desktop.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// A stand-in recorder: a shell script that gets the helper's arguments
// (record-system-audio --out <wav> --stop-file <stop> --max-seconds 14400) and writes its pid.
RecorderLaunch stand_in(const TempDir& dir, const std::string& name, const std::string& body,
                        std::chrono::milliseconds deadline = 20s) {
    auto path = dir / name;
    write_text(path, "#!/bin/bash\nwav=\"$3\"; stop=\"$5\"\necho $$ > \"" + (dir / (name + ".pid")).string() + "\"\n" + body);
    ::chmod(path.c_str(), 0755);
    return RecorderLaunch{{path.string()}, deadline};
}

bool process_gone(const fs::path& pid_file) {
    auto pid = std::stoi(read_text(pid_file));
    return ::kill(pid, 0) != 0;
}

std::vector<Json> states(TestApp& t) {
    std::vector<Json> out;
    for (const auto& e : t.events())
        if (e.name == "meeting-state") out.push_back(e.payload);
    return out;
}

TEST(Meeting, RecordsWhatIsPlayedAndTranscribesIt) {
    TempHome home;
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    auto phrase = spoken_wav(home.home(), "The quick brown fox jumps over the lazy dog.");

    auto wav = t.call("meeting_start");
    ASSERT_TRUE(wav) << wav.error().message;
    EXPECT_TRUE(wav->get<std::string>().ends_with(".wav"));
    // On disk under the cache folder: the runtime folder is a small RAM-backed one.
    EXPECT_EQ(fs::path(wav->get<std::string>()).parent_path(), home.home() / ".cache" / "harlum" / "recordings");
    EXPECT_EQ(states(t), (std::vector<Json>{Json{{"recording", true}}}));
    // A second start is refused and leaves the first recording stoppable.
    auto again = t.call("meeting_start");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "A meeting is already recording.");

    EXPECT_TRUE(pulse.play(phrase));
    auto stopped = t.call("meeting_stop");
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(*stopped, *wav);
    EXPECT_EQ(states(t).back(), (Json{{"recording", false}}));
    EXPECT_FALSE(fs::exists(fs::path(wav->get<std::string>()).replace_extension("stop")));

    auto header = read_wav_header(wav->get<std::string>());
    EXPECT_EQ(header.rate, 48000u);
    EXPECT_GT(header.data_bytes, 48000u * 4);
    auto text = t.call("transcribe_file", {{"path", *wav}, {"engine", "apple"}});
    ASSERT_TRUE(text) << text.error().message;
    auto words = (*text)["text"].get<std::string>();
    EXPECT_TRUE(words.find("fox") != std::string::npos || words.find("lazy") != std::string::npos) << words;

    auto twice = t.call("meeting_stop");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "not recording");
}

TEST(Meeting, FailedStartsSayWhyAndLeaveNothingRunning) {
    TempHome home;
    TempDir dir;
    struct Case {
        std::string name, body, error;
        std::optional<std::string> event_error;
    };
    const std::string refused = "This computer's sound cannot be recorded: Connection refused. Check that PulseAudio or PipeWire is running.";
    const Case cases[] = {
        {"error-line", "echo '{\"error\":\"the device is busy\"}'; sleep 30", "the device is busy", "the device is busy"},
        // One write, so both lines arrive in the same chunk.
        {"started-and-error", "printf '{\"event\":\"recording\"}\\n{\"error\":\"no room\"}\\n' > \"$wav.out\"; cat \"$wav.out\"; sleep 30",
         "no room", "no room"},
        {"refused", "echo '{\"error\":\"system audio unavailable: Connection refused\"}'; exit 6", refused, refused},
        {"exit-six-silent", "exit 6", capture_refused_text("the sound server refused the recording"),
         capture_refused_text("the sound server refused the recording")},
        {"early-exit", "echo 'not json'; exit 1", "The recorder stopped before it started.",
         "The recorder stopped before it started."},
        {"no-start-line", "echo '[1,2]'; sleep 30", "The recorder did not start. Check that PulseAudio or PipeWire is running.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        auto launch = stand_in(dir, c.name, c.body, 1500ms);
        Result<std::string> started = fail("not run");
        std::thread run([&] { started = start_meeting_recording(t.app(), launch); });
        run.join();
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, c.error);
        Json expected{{"recording", false}};
        if (c.event_error) expected["error"] = *c.event_error;
        EXPECT_EQ(states(t), (std::vector<Json>{expected}));
        EXPECT_FALSE(is_meeting_recording(t.app()));
        // The helper is killed rather than left recording with no way to stop it.
        for (int i = 0; i < 50 && !process_gone(dir / (c.name + ".pid")); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(process_gone(dir / (c.name + ".pid")));
    }
}

// A recorder cut short (a full disk, a sound server that went away) keeps what it wrote, and the
// stop says so instead of passing the cut file off as the whole meeting.
TEST(Meeting, ARecorderThatEndsByItselfIsAnnouncedAndStopsAtOnce) {
    TempHome home;
    TempDir dir;
    TestApp t;
    auto launch = stand_in(dir, "dies",
                           "echo '{\"event\":\"recording\",\"path\":\"'$wav'\"}'\n"
                           "head -c 96044 /dev/zero > \"$wav\"; sleep 0.5\n"
                           "echo '{\"path\":\"'$wav'\",\"duration\":16.2,\"frames\":777600,\"error\":\"write failed: No space left on device\"}'\n");
    auto started = start_meeting_recording(t.app(), launch);
    ASSERT_TRUE(started) << started.error().message;
    t.shell().run_until([&] { return states(t).size() >= 2; }, std::chrono::steady_clock::now() + 5s);
    ASSERT_EQ(states(t).size(), 2u);
    EXPECT_EQ(states(t)[1], (Json{{"recording", false}, {"error", "write failed: No space left on device"}}));

    auto begun = std::chrono::steady_clock::now();
    auto stopped = t.call("meeting_stop");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "The recording stopped early: write failed: No space left on device. "
                                       "The 16 seconds recorded until then were kept in " + *started + ".");
    EXPECT_TRUE(fs::exists(*started));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 3s);
    EXPECT_EQ(states(t).back(), (Json{{"recording", false}, {"error", "write failed: No space left on device"}}));
    bool forwarded = false;
    for (const auto& e : t.events()) forwarded = forwarded || (e.name == "meeting-event" && e.payload.contains("frames"));
    EXPECT_TRUE(forwarded);
}

TEST(Meeting, StopWithoutAFileAndQuitWithARecorderRunning) {
    TempHome home;
    TempDir dir;
    {
        // The recorder removes its stop file and never made a WAV.
        TestApp t;
        auto launch = stand_in(dir, "empty",
                               "rm -f \"$wav\"; echo '{\"event\":\"recording\"}'\n"
                               "while [ ! -e \"$stop\" ]; do sleep 0.05; done; rm -f \"$stop\"; sleep 30\n");
        ASSERT_TRUE(start_meeting_recording(t.app(), launch));
        auto stopped = t.call("meeting_stop");
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(stopped.error().message.starts_with("no audio was captured.")) << stopped.error().message;
        EXPECT_TRUE(process_gone(dir / "empty.pid"));
    }
    // A recorder that ignores its stop file does not outlive the program.
    auto launch = stand_in(dir, "stubborn", "echo '{\"event\":\"recording\"}'; trap '' TERM; while true; do sleep 0.1; done\n");
    auto begun = std::chrono::steady_clock::now();
    {
        TestApp t;
        ASSERT_TRUE(start_meeting_recording(t.app(), launch));
        begun = std::chrono::steady_clock::now();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 5s);
    for (int i = 0; i < 50 && !process_gone(dir / "stubborn.pid"); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(process_gone(dir / "stubborn.pid"));
}

}  // namespace
