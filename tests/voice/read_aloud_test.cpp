#include <gtest/gtest.h>

#include "base/sound_words.hpp"
#include "voice/read_aloud.hpp"
#include "support/desktop.hpp"
#include "support/support.hpp"
#include "voice_pack_fixture.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Expands run-length pairs of string and count: [["a", 3], ["b", 1]] gives "aaab", and an empty
// list gives "". A long text thus takes little room in the vectors file.
std::string joined(const Json& pieces) {
    std::string out;
    for (const auto& p : pieces)
        for (int i = 0; i < p[1].get<int>(); ++i) out += p[0].get<std::string>();
    return out;
}

// The events of one job, in order, once its "tts-done" has arrived.
std::vector<RecordedEvent> job_events(TestApp& t, const std::string& id) {
    // If 60 s pass without the closing event, the code below still returns what has arrived, so a
    // job that never ends shows up as a wrong count in the caller's size check.
    t.shell().run_until(
        [&] {
            for (const auto& e : t.events())
                if (e.name == "tts-done" && e.payload["id"] == id) return true;
            return false;
        },
        std::chrono::steady_clock::now() + 60s);
    std::vector<RecordedEvent> out;
    for (const auto& e : t.events())
        if ((e.name == "tts-part" || e.name == "tts-done") && e.payload["id"] == id) out.push_back(e);
    return out;
}

// The error_code form turns a folder that does not exist into an empty list instead of an
// exception. The order of the names is unspecified, so callers compare with an empty list or look
// at a single entry.
std::vector<std::string> scratch_files(const TempHome& home) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home / "run" / "harlum", ec)) out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

TEST(ReadAloud, SharedSplittingVectors) {
    auto vectors = Json::parse(read_text(source_dir() / "tests" / "support" / "split_parts_vectors.json"));
    for (const auto& v : vectors["vectors"]) {
        std::vector<std::string> expected;
        // Each expected part is itself a list of pairs, so it is expanded in the same way as the
        // text.
        for (const auto& p : v["parts"]) expected.push_back(joined(p));
        EXPECT_EQ(split_parts(joined(v["text"])), expected) << v["name"];
    }
}

TEST(ReadAloud, ThreeParagraphsThenCancelRemovesTheFiles) {
    TempHome home;
    PrivatePulse pulse;  // parts are made only for a computer that can play them
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    auto n = t.call("read_aloud_start", Json{{"requestId", "job1"}, {"text", "One.\n\nTwo and two.\n\nThree, three, three."},
                                             {"engine", "apple"}});
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 3);
    auto events = job_events(t, "job1");
    // Three parts and the closing event.
    ASSERT_EQ(events.size(), 4u);
    const char* texts[] = {"One.", "Two and two.", "Three, three, three."};
    for (int i = 0; i < 3; ++i) {
        const auto& p = events[i].payload;
        EXPECT_EQ(events[i].name, "tts-part");
        EXPECT_EQ(p["index"], i);
        EXPECT_EQ(p["total"], 3);
        EXPECT_EQ(p["text"], texts[i]);
        EXPECT_GT(p["seconds"].get<double>(), 0.2);
        EXPECT_TRUE(fs::exists(p["path"].get<std::string>())) << "finished files stay for the page to play";
    }
    // The whole payload is compared, so an added or missing key fails too.
    EXPECT_EQ(events[3].payload, (Json{{"id", "job1"}, {"total", 3}, {"cancelled", false}}));

    // The page's stop cancels also a finished job: its files go.
    ASSERT_TRUE(t.call("read_aloud_cancel", Json{{"requestId", "job1"}}));
    EXPECT_EQ(scratch_files(home), std::vector<std::string>{});
    // Unknown ids change nothing; blank text is a job of no parts.
    auto none = t.call("read_aloud_cancel", Json{{"requestId", "nobody"}});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    // Nothing but blank lines and spaces counts as zero parts, yet "tts-done" is still sent, so
    // the page sees the job end.
    EXPECT_EQ(*t.call("read_aloud_start", Json{{"requestId", "job2"}, {"text", "\n\n  \n\n"}, {"engine", "apple"}}), 0);
    auto blank = job_events(t, "job2");
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(blank[0].payload, (Json{{"id", "job2"}, {"total", 0}, {"cancelled", false}}));
    // An id is part of scratch file names, so one that could leave the folder is refused.
    EXPECT_FALSE(t.call("read_aloud_start", Json{{"requestId", "../x"}, {"text", "Hi."}, {"engine", "apple"}}));
}

TEST(ReadAloud, CancelDuringTheSecondPartStopsTheRest) {
    TempHome home;
    PrivatePulse pulse;  // parts are made only for a computer that can play them
    ASSERT_TRUE(pulse.ready());
    VoicePackFixture pack(home);
    TestApp t;
    auto n = t.call("read_aloud_start", Json{{"requestId", "c1"}, {"text", "One.\n\nTwo SLOW.\n\nThree.\n\nFour.\n\nFive."},
                                             {"engine", "model.fx-voice"}});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 5);
    // "SLOW" keeps the second part's program waiting for 1.5 s, which gives the cancel below time
    // to land while that part is being made.
    auto first = t.wait_event("tts-part", 30s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(t.call("read_aloud_cancel", Json{{"requestId", "c1"}}));
    auto events = job_events(t, "c1");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].payload["index"], 1) << "the part being made still arrives";
    EXPECT_EQ(events[2].payload["cancelled"], true);
    EXPECT_EQ(pack.runs().size(), 2u) << "parts 3 to 5 are never synthesised";
    // Part 1 was finished after the cancel, and its file must go as well as that of part 0.
    EXPECT_EQ(scratch_files(home), std::vector<std::string>{});
}

TEST(ReadAloud, AFailedPartEndsTheJobAndLeavesNoFile) {
    TempHome home;
    PrivatePulse pulse;  // parts are made only for a computer that can play them
    ASSERT_TRUE(pulse.ready());
    VoicePackFixture pack(home);
    TestApp t;
    ASSERT_TRUE(t.call("read_aloud_start", Json{{"requestId", "f1"}, {"text", "One.\n\nTwo FAIL.\n\nThree."}, {"engine", "model.fx-voice"}}));
    auto events = job_events(t, "f1");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].payload, (Json{{"id", "f1"}, {"index", 1}, {"total", 3}, {"error", "text-to-speech failed: error: model missing"}}));
    EXPECT_EQ(events[2].payload["cancelled"], false);
    EXPECT_EQ(pack.runs().size(), 2u);
    auto left = scratch_files(home);
    ASSERT_EQ(left.size(), 1u) << "only part 0's finished file, nothing of the failed part";
    EXPECT_TRUE(left[0].starts_with("read-f1-0-")) << left[0];

    // Using the id again drops the old job's files.
    ASSERT_TRUE(t.call("read_aloud_start", Json{{"requestId", "f1"}, {"text", ""}, {"engine", "model.fx-voice"}}));
    // Nothing waits for "tts-done" here, so the old file must be gone by the time the start call
    // answers.
    EXPECT_EQ(scratch_files(home), std::vector<std::string>{});
}

// Without a sound output nothing would be heard: the job fails at once, before any part is made.
TEST(ReadAloud, NoSoundOutputFailsTheJobAtOnce) {
    TempHome home;
    VoicePackFixture pack(home);
    // No socket exists at this path, so connecting fails even on a computer whose own sound server
    // is running.
    home.env().set("PULSE_SERVER", "unix:" + (home / "no-server").string());
    TestApp t;
    ASSERT_TRUE(t.call("read_aloud_start", Json{{"requestId", "s1"}, {"text", "One.\n\nTwo."}, {"engine", "model.fx-voice"}}));
    auto events = job_events(t, "s1");
    // One failed part stands for the whole job: two parts were counted, but the second sends no
    // event of its own.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "tts-part");
    EXPECT_EQ(events[0].payload["index"], 0);
    EXPECT_EQ(events[0].payload["error"], std::string(sound_words::kNoServer)) << "the sentence speaking through the helper gives";
    EXPECT_EQ(events[1].payload, (Json{{"id", "s1"}, {"total", 2}, {"cancelled", false}}));
    EXPECT_EQ(pack.runs().size(), 0u);
    EXPECT_EQ(scratch_files(home), std::vector<std::string>{});
}
