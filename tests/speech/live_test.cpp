/*
 * Feeds the reading side of live captions with shell scripts that print a helper's JSON lines, and
 * compares the events the app sends. Usually a script is spawned, next_caption_generation gives
 * the run its number, caption_task follows the output, and the events are looked at once it
 * returns. Two pieces of shared state decide what may be said: the process stored in live_state
 * tells a crash from a requested stop, and the generation tells the current run from an earlier
 * one. Translation is tested against a local chat server with prepared answers, and window
 * placement by plain arithmetic.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/process.hpp"
#include "support/chat_fixture.hpp"
#include "speech/live.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// The script takes the helper's place: its standard output carries the JSON lines, and its exit
// status or signal is what is left to explain the end.
std::shared_ptr<Process> scripted(const std::string& script) {
    ProcessOptions options;
    options.argv = {"sh", "-c", script};
    auto p = Process::spawn(options);
    EXPECT_TRUE(p);
    return *p;
}

// Keeps the order in which the events were sent and wraps each one in an object whose single key
// is the event's name, so one comparison covers name and payload. The prefix also takes in
// "captions-state" and "captions-level".
std::vector<Json> captions_events(TestApp& t) {
    std::vector<Json> out;
    for (const auto& e : t.events())
        if (e.name.starts_with("captions")) out.push_back(Json{{e.name, e.payload}});
    return out;
}

}  // namespace

TEST(LiveCaptionsCore, TurnsHelperLinesIntoEvents) {
    TempHome home;
    const Json stopped = {{"captions-state", {{"running", false}, {"phase", "stopped"}}}};
    struct Case {
        const char* name;
        std::string script;
        // Compared whole and in order, so an extra event fails the case too. A helper that fails
        // before "started" gives two errors, its own words and then a general sentence. Status 7
        // alone leads to the microphone sentence, a "missing" of sound_server overrides that
        // status, and status 1 leads to the sentence that names no cause.
        std::vector<Json> events;
    } cases[] = {
        {"microphone missing before started",
         R"(echo '{"event":"starting","source":"mic"}'; echo '{"error":"the microphone is not available: Connection refused"}'; exit 7)",
         {{{"captions-state", {{"running", true}, {"phase", "starting"}}}},
          {{"captions", {{"kind", "error"}, {"text", "the microphone is not available: Connection refused"}}}},
          {{"captions", {{"kind", "error"}, {"text", "The microphone is not available. Check that a microphone is connected and selected in the sound settings."}}}},
          stopped}},
        {"no sound server before started: the server is named, whatever the exit code says",
         R"(echo '{"error":"no sound server answered","kind":"unavailable","missing":"sound_server"}'; exit 7)",
         {{{"captions", {{"kind", "error"}, {"text", "no sound server answered"}, {"missing", "sound_server"}}}},
          {{"captions", {{"kind", "error"},
                         {"text", "No sound server answered, so live captions cannot hear anything. Check that PulseAudio or PipeWire is running."},
                         {"missing", "sound_server"}}}},
          stopped}},
        {"a server without a microphone",
         R"(echo '{"error":"the microphone is not available: No such entity","missing":"microphone"}'; exit 7)",
         {{{"captions", {{"kind", "error"}, {"text", "the microphone is not available: No such entity"}, {"missing", "microphone"}}}},
          {{"captions", {{"kind", "error"},
                         {"text", "The microphone is not available. Check that a microphone is connected and selected in the sound settings."},
                         {"missing", "microphone"}}}},
          stopped}},
        {"no model", R"(echo '{"error":"recognizer unavailable for de-DE"}'; exit 1)",
         {{{"captions", {{"kind", "error"}, {"text", "recognizer unavailable for de-DE"}}}},
          {{"captions", {{"kind", "error"}, {"text", "Live captions stopped before they started."}}}},
          stopped}},
        {"partials untrimmed, blank finals dropped, levels, an ordinary end",
         R"(echo '{"event":"started"}'; printf '{"partial":" hel"}\n{"final":true,"text":"  "}\nnot json\n{"level":0.25,"buffers":3}\n{"final":true,"text":" hello "}'; echo >&2 noise; exit 0)",
         {{{"captions-state", {{"running", true}, {"phase", "started"}}}},
          {{"captions", {{"kind", "partial"}, {"text", " hel"}}}},
          {{"captions-level", {{"level", 0.25}}}},
          {{"captions", {{"kind", "final"}, {"text", "hello"}}}},
          stopped}},
    };
    for (const auto& c : cases) {
        // A new app for each case, so that no events carry over from the one before.
        TestApp t;
        auto generation = next_caption_generation(t.app());
        // A target without a model translates nothing.
        caption_task(t.app(), scripted(c.script), generation, "German", std::nullopt);
        // In the last case " hel" keeps its blank, the blank final, the line that is not JSON and
        // the noise on standard error leave no event, the level loses its "buffers", and " hello "
        // arrives as "hello".
        EXPECT_EQ(captions_events(t), c.events) << c.name;
    }
}

// A helper that ends while its run is still on (nobody asked it to stop) says why, unless it said
// so itself or ended as a helper that was stopped does.
TEST(LiveCaptionsCore, AHelperThatDiesWhileRunningSaysWhy) {
    TempHome home;
    // Brings the run past its start, because a helper that ends earlier gets other messages.
    const std::string started = R"(echo '{"event":"started"}'; )";
    struct Case {
        std::string script;
        // Without a value the helper has explained its end itself or reported "stopped"; the check
        // then allows one error at most, so no second explanation may be added.
        std::optional<std::string> error;
    } cases[] = {
        {started + "kill -9 $$", "Live captions stopped: the captions helper was ended by signal 9."},
        {started + "exit 3", "Live captions stopped: the captions helper failed (exit status 3)."},
        {started + R"(echo '{"error":"the sound stream stopped: Connection terminated"}'; exit 1)", std::nullopt},
        {started + R"(echo '{"event":"stopped"}'; exit 0)", std::nullopt},
    };
    for (const auto& c : cases) {
        TestApp t;
        auto helper = scripted(c.script);
        // With the helper stored as the app's current process, the run counts as still on, and its
        // end needs an explanation.
        live_state(t.app()).process.replace(helper);
        caption_task(t.app(), helper, next_caption_generation(t.app()), std::nullopt, std::nullopt);
        auto events = captions_events(t);
        ASSERT_FALSE(events.empty()) << c.script;
        EXPECT_EQ(events.back(), (Json{{"captions-state", {{"running", false}, {"phase", "stopped"}}}})) << c.script;
        std::vector<std::string> errors;
        for (const auto& e : events)
            if (e.contains("captions") && e["captions"]["kind"] == "error") errors.push_back(e["captions"]["text"]);
        if (c.error) {
            EXPECT_EQ(errors, std::vector<std::string>{*c.error}) << c.script;
        }
        else EXPECT_LE(errors.size(), 1u) << c.script;
    }
    // A helper killed because it was asked to stop ends quietly.
    TestApp t;
    // The same end by signal 9 as in the first case, but this helper is not stored in live_state,
    // so the reader takes the end as wanted and sends no error.
    auto helper = scripted(started + "kill -9 $$");
    caption_task(t.app(), helper, next_caption_generation(t.app()), std::nullopt, std::nullopt);
    for (const auto& e : captions_events(t)) EXPECT_FALSE(e.contains("captions")) << dump(e);
}

TEST(LiveCaptionsCore, AReaderOfAnEarlierRunStaysSilent) {
    TempHome home;
    TestApp t;
    auto old_generation = next_caption_generation(t.app());
    auto old_helper = scripted(R"(sleep 0.3; echo '{"event":"stopped"}')");
    next_caption_generation(t.app());  // a new start came meanwhile
    // The number passed here is no longer the latest. Even the closing "stopped" state has to be
    // held back, as it would report the newer run as ended.
    caption_task(t.app(), old_helper, old_generation, std::nullopt, std::nullopt);
    EXPECT_TRUE(captions_events(t).empty()) << dump(Json(captions_events(t)));
}

TEST(LiveCaptionsCore, WindowPlacementAndRefusedOptions) {
    // The width is 60 percent of the screen's and centred, with 60 pixels left free below: 1920
    // gives 1152, x is (1920 - 1152) / 2 = 384, and y is 1080 - 150 - 60 = 870.
    auto on_hd = captions_placement(0, 0, 1920, 1080);
    EXPECT_EQ((std::array{on_hd.x, on_hd.y, on_hd.width, on_hd.height}), (std::array{384, 870, 1152, 150}));
    // 60 percent of 800 would be 480, but the width does not go below 640 here. The screen's own
    // left edge is added: 100 + (800 - 640) / 2 = 180.
    auto small = captions_placement(100, 0, 800, 600);
    EXPECT_EQ((std::array{small.x, small.y, small.width}), (std::array{180, 390, 640}));
    // With no screen known, the results are those of a 1440 by 900 screen at the origin: 0.6 *
    // 1440 = 864, (1440 - 864) / 2 = 288 and 900 - 150 - 60 = 690.
    auto none = captions_placement(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ((std::array{none.x, none.y, none.width}), (std::array{288, 690, 864}));

    TempHome home;
    TestApp t;
    // One bad field is enough: the second call has a plain source and is still refused for its
    // locale.
    for (Json args : {Json{{"source", "--help"}}, Json{{"source", "mic"}, {"locale", "-x"}}}) {
        auto r = t.call("live_start", args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "The source and the language may not begin with \"-\".");
    }
    // A stop with nothing running succeeds and still sends a state, without the "phase" that
    // caption_task adds at a helper's end.
    EXPECT_TRUE(t.call("live_stop"));
    EXPECT_EQ(captions_events(t).back(), (Json{{"captions-state", {{"running", false}}}}));
}

TEST(LiveCaptionsCore, FinalsAreTranslatedInOrderWithoutHoldingTheCaptions) {
    TempHome home;
    TestApp t;
    ChatFixtureServer upstream;
    const std::string model = "model.qwen35-0.8b";
    use_fixture_server(t.app(), model, upstream.port());
    // The first answer is slow; the second final must still arrive before it.
    upstream.push(sse_answer(std::vector<std::string>(60, "eins ")));
    // The part between the think tags and the blank after it must not reach the caption; "zwei"
    // alone is expected below.
    upstream.push(sse_answer({"<think>hmm</think> zwei"}));
    // Both finals are printed at once, so the second is there while the first is still being
    // translated. The sleep keeps the run on for three more seconds.
    auto helper = scripted(R"(echo '{"event":"started"}'; echo '{"final":true,"text":"one"}'; echo '{"final":true,"text":"two"}'; sleep 3)");
    caption_task(t.app(), helper, next_caption_generation(t.app()), "German", model);
    std::vector<std::string> seen;
    for (const auto& e : captions_events(t))
        if (e.contains("captions")) seen.push_back(e["captions"]["kind"].get<std::string>() + ":" + e["captions"]["text"].get<std::string>());
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "final:one");
    EXPECT_EQ(seen[1], "final:two") << "the second final did not wait for the first translation";
    auto translated = [&] {
        std::vector<Json> out;
        for (const auto& e : captions_events(t))
            if (e.contains("captions") && e["captions"]["kind"] == "translation") out.push_back(e["captions"]);
        return out;
    };
    // caption_task may return before both translations are in, so the shell runs until they are,
    // for at most 20 seconds. The size check after it catches a timeout.
    t.shell().run_until([&] { return translated().size() >= 2; }, std::chrono::steady_clock::now() + std::chrono::seconds(20));
    auto translations = translated();
    ASSERT_EQ(translations.size(), 2u);
    EXPECT_EQ(translations[0]["original"], "one");
    EXPECT_EQ(translations[1], (Json{{"kind", "translation"}, {"text", "zwei"}, {"original", "two"}}));
    auto bodies = upstream.bodies();
    // One request for each final: its first message holds the instruction with the target
    // language, its second the caption by itself.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(bodies[0]["messages"][0]["content"].get<std::string>().starts_with(
        "Translate the following live caption into German. Output only the translation."));
    EXPECT_EQ(bodies[1]["messages"][1]["content"], "two");
}
