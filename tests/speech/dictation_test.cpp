#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/process.hpp"
#include "base/runtime.hpp"
#include "base/temp_files.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "speech/dictation.hpp"
#include "speech/hotkeys.hpp"
#include "support/audio_fixtures.hpp"
#include "support/desktop.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// A private sound server and a scratch home whose application dictates with the fixture
// recogniser, which answers `heard` to whatever it hears.
struct FixtureDictation {
    explicit FixtureDictation(const std::string& heard) : packs(home.home()) {
        home.env().set("HARLUM_TEST_CATALOGUE", packs.catalogue().string());
        packs.set_mode("text:" + heard);
        app = std::make_unique<TestApp>();
        set_setting(**settings_store(app->app()), "dictation_engine", "model.fx-plain");
    }
    PrivatePulse pulse;
    TempHome home;
    SpeechPackFixture packs;
    std::unique_ptr<TestApp> app;
};

}  // namespace

TEST(Dictation, ResampledLengthsAndValues) {
    struct Case {
        size_t n;
        std::uint32_t rate;
        size_t m;
    };
    const Case cases[] = {{96000, 48000, 32000}, {44100, 44100, 16000}, {1000, 16000, 1000},
                          {100, 8000, 200},      {0, 48000, 0},         {2, 48000, 0}};
    for (const auto& c : cases) {
        std::vector<float> s(c.n, 0.1f);
        EXPECT_EQ(resample_to_16k(s, c.rate).size(), c.m) << c.n << " at " << c.rate;
    }
    EXPECT_EQ(resample_to_16k(std::vector<float>{0.0f, 1.0f}, 8000), (std::vector<std::int16_t>{0, 16383, 32767, 32767}));
    EXPECT_EQ(resample_to_16k(std::vector<float>{1.5f, -2.0f, 0.5f}, 16000), (std::vector<std::int16_t>{32767, -32767, 16383}));
}

TEST(Dictation, WavFile) {
    TempDir dir;
    std::vector<float> two_seconds(96000, 0.25f);
    auto seconds = write_dictation_wav(two_seconds, 48000, dir / "d.wav");
    ASSERT_TRUE(seconds) << seconds.error().message;
    EXPECT_FLOAT_EQ(*seconds, 2.0f);
    auto bytes = read_text(dir / "d.wav");
    ASSERT_EQ(bytes.size(), 44u + 32000 * 2);
    auto u32 = [&](size_t at) { return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
                                       std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24; };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u32(20), 0x00010001u) << "integer PCM, one channel";
    EXPECT_EQ(u32(24), 16000u);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 64000u);
    EXPECT_FALSE(write_dictation_wav(two_seconds, 48000, dir / "missing" / "d.wav"));
}

TEST(Dictation, ReplacementRules) {
    struct Case {
        const char* rules;
        const char* text;
        const char* out;
    };
    const Case cases[] = {
        {R"([{"from":"teh","to":"the"},{"from":"","to":"x"}])", "teh cat", "the cat"},
        {R"([{"from":"a","to":"b"},{"from":"b","to":"c"}])", "a b", "c c"},  // a later rule sees earlier output
        {R"([{"from":"aa","to":"b"}])", "aaa", "ba"},                          // left to right, no overlaps
        {R"([{"from":"Cat","to":"dog"}])", "cat Cat", "cat dog"},               // case-sensitive
        {R"([{"from":"x","to":5}, "junk", {"from":"y"}, {"from":"z","to":""}])", "xyz", "xy"},
        {R"({"from":"a","to":"b"})", "a", "a"},  // not a list
    };
    for (const auto& c : cases) EXPECT_EQ(apply_replacement_rules(Json::parse(c.rules), c.text), c.out) << c.rules;
}

TEST(Dictation, HandsFreeWatcherDecisions) {
    using clock = std::chrono::steady_clock;
    struct Poll {
        float level;
        float seconds;
        int ms;  // time of the poll
        bool finish;
    };
    struct Case {
        const char* name;
        std::vector<Poll> polls;
    };
    const Case cases[] = {
        {"silence without speech ends after 6 s of audio", {{0.0f, 5.9f, 0, false}, {0.0f, 6.1f, 150, true}}},
        {"after speech, 1.3 s of silence keeps recording",
         {{0.1f, 1.0f, 0, false}, {0.0f, 1.2f, 150, false}, {0.0f, 2.5f, 1450, false}}},
        {"after speech, 1.5 s of silence ends it", {{0.1f, 1.0f, 0, false}, {0.0f, 1.2f, 150, false}, {0.0f, 2.7f, 1650, true}}},
        {"speech again resets the silence",
         {{0.1f, 1, 0, false}, {0.0f, 1.2f, 150, false}, {0.2f, 2.0f, 1000, false}, {0.0f, 2.2f, 1200, false}, {0.0f, 3.2f, 2500, false}}},
        {"continuous speech ends at 60 s", {{0.3f, 59.9f, 0, false}, {0.3f, 60.1f, 150, true}}},
        {"a level of exactly 0.015 is silence", {{0.015f, 6.5f, 0, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandsFreeWatch watch;
        auto t0 = clock::now();
        for (const auto& p : c.polls) EXPECT_EQ(hands_free_should_finish(watch, p.level, p.seconds, t0 + std::chrono::milliseconds(p.ms)), p.finish);
    }
}

TEST(Dictation, StopWithoutRecordingAndShortTakes) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    auto stop = t.call("dictation_stop");
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().message, "not recording");
    ASSERT_TRUE(t.call("dictation_start"));
    ASSERT_TRUE(t.call("dictation_start")) << "a second start is ignored";
    auto text = t.call("dictation_stop");
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "");
    std::vector<Json> states;
    for (const auto& e : t.events())
        if (e.name == "dictation-state") states.push_back(e.payload);
    EXPECT_EQ(states, (std::vector<Json>{Json{{"recording", true}, {"transcribing", false}}, Json{{"recording", false}, {"transcribing", true}},
                                         Json{{"recording", false}, {"transcribing", false}}}));
    EXPECT_EQ(*t.call("history_list"), Json::array()) << "a take under 0.4 s leaves no history line";
}

TEST(Dictation, OnlyOneOfTwoRacingFinishesReports) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(t.call("dictation_start"));
        std::atomic<int> done{0};
        for (int i = 0; i < 2; ++i)
            Runtime::get().spawn_blocking([&] {
                finish_and_deliver_dictation(t.app());
                ++done;
            });
        t.shell().run_until([&] { return done == 2; }, std::chrono::steady_clock::now() + 20s);
        ASSERT_EQ(done, 2);
    }
    int results = 0, errors = 0;
    for (const auto& e : t.events()) {
        results += e.name == "dictation-result";
        errors += e.name == "dictation-error";
    }
    EXPECT_EQ(results, 5);
    EXPECT_EQ(errors, 0) << "the finish that lost the race reported an error";
}

TEST(Dictation, AnOldHandsFreeWatcherLeavesANewTakeAlone) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    ASSERT_TRUE(start_hands_free_dictation(t.app()));
    ASSERT_TRUE(t.call("dictation_stop"));
    ASSERT_TRUE(t.call("dictation_start")) << "a push-to-talk take";
    // Silence: the old watcher would end any recording it watched after 6 s of audio.
    t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + 7500ms);
    EXPECT_TRUE(is_dictating(t.app())) << "the first take's watcher finished the second take";
    auto stop = t.call("dictation_stop");
    EXPECT_TRUE(stop || stop.error().message != "not recording");
}

TEST(Dictation, HandsFreeEndsAfterSilenceAndDelivers) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    // The menu item and the page's palette start the same take; both must end by themselves.
    for (bool from_page : {false, true}) {
        SCOPED_TRACE(from_page ? "page" : "menu");
        TestApp t;
        auto started = std::chrono::steady_clock::now();
        if (from_page)
            ASSERT_TRUE(t.call("dictation_hands_free"));
        else
            ASSERT_TRUE(start_hands_free_dictation(t.app()));
        bool done = !wait_any_event(t, {"dictation-result", "dictation-error"}, 120s).empty();
        ASSERT_TRUE(done) << "the watcher never finished the silent take";
        EXPECT_GT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_FALSE(is_dictating(t.app()));
    }
}

TEST(Dictation, TextToolsShapeTheDictatedText) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempHome home;
    SpeechPackFixture packs(home.home());
    home.env().set("HARLUM_TEST_CATALOGUE", packs.catalogue().string());
    TestApp t;
    auto hum = tone_wav(home.home() / "hum.wav", 1.0, 16000, 1);
    auto store = *settings_store(t.app());
    set_setting(*store, "dictation_engine", "model.fx-plain");
    set_setting(*store, "snippets", Json::parse(R"([{"trigger": "user", "text": "user name"}])"));
    struct Case {
        const char* spoken;
        bool code_mode;
        const char* text;
    };
    const Case cases[] = {
        {"camel case get insert user", true, "getUserName"},
        {"camel case get insert user", false, "camel case get user name"},
        {"x equals equals y", true, "x == y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spoken);
        packs.set_mode(std::string("text:") + c.spoken);
        set_setting(*store, "dictation_code_mode", c.code_mode);
        ASSERT_TRUE(t.call("dictation_start"));
        ASSERT_TRUE(pulse.play(hum));  // the recogniser stand-in hears no words; the take must only be loud and long enough
        auto text = t.call("dictation_stop");
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(*text, c.text);
    }
}

// Recognisers answer silence with a word ("dog"); a take with no sound in it pastes nothing.
TEST(Dictation, ASilentTakePastesNothingAndSaysSo) {
    FixtureDictation d("dog");
    ASSERT_TRUE(d.pulse.ready());
    PrivatePulse& pulse = d.pulse;
    TempHome& home = d.home;
    TestApp& t = *d.app;
    auto quiet = silence_wav(home.home(), "quiet", 1.0);

    // Stopped from the page: no text.
    ASSERT_TRUE(t.call("dictation_start"));
    ASSERT_TRUE(pulse.play(quiet));
    auto text = t.call("dictation_stop");
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, "");

    // Ended by the shortcut: nothing pasted, and the result says why.
    ASSERT_TRUE(t.call("dictation_start"));
    ASSERT_TRUE(pulse.play(quiet));
    handle_hotkey(t.app(), *parse_shortcut("Ctrl+Alt+Space"), KeyState::Released);
    ASSERT_EQ(wait_any_event(t, {"dictation-result", "dictation-error"}, 20s), "dictation-result");
    for (const auto& e : t.events())
        if (e.name == "dictation-result") {
            EXPECT_EQ(e.payload, Json({{"text", ""}, {"pasted", false}, {"message", "No speech detected"}}));
        }

    // A file of silence is no speech either, while a tone reaches the recogniser.
    for (auto [file, expected] : {std::pair{quiet, std::string()}, std::pair{tone_wav(home.home() / "hum.wav", 1.0, 16000, 1), std::string("dog")}}) {
        auto transcript = t.call("transcribe_file", Json{{"path", file.string()}, {"engine", "model.fx-plain"}});
        ASSERT_TRUE(transcript) << transcript.error().message;
        EXPECT_EQ((*transcript)["text"], expected);
        EXPECT_EQ(transcript->value("noSpeech", false), expected.empty());
    }
}

// A line that cannot go into today's note (its folder linked out of the vault) is said on the
// page as other dictation failures are, after the result (the page shows one message at a time).
TEST(Dictation, ADailyLineThatCannotBeAddedIsSaid) {
    FixtureDictation d("dog");
    ASSERT_TRUE(d.pulse.ready());
    PrivatePulse& pulse = d.pulse;
    TempHome& home = d.home;
    TestApp& t = *d.app;
    set_setting(**settings_store(t.app()), "dictation_save_daily", true);
    auto root = *ensure_vault();
    TempDir outside;
    fs::remove_all(root / "Daily");
    fs::create_directory_symlink(outside.path(), root / "Daily");

    ASSERT_TRUE(t.call("dictation_start"));
    ASSERT_TRUE(pulse.play(tone_wav(home.home() / "hum.wav", 1.0, 16000, 1)));
    handle_hotkey(t.app(), *parse_shortcut("Ctrl+Alt+Space"), KeyState::Released);
    auto error = t.wait_event("dictation-error", 30s);
    ASSERT_TRUE(error) << "no dictation error";
    std::string message = error->payload["message"];
    EXPECT_TRUE(message.starts_with("The dictation was not added to today's note: ")) << message;
    std::vector<std::string> order;
    for (const auto& e : t.events())
        if (e.name.starts_with("dictation-") && e.name != "dictation-state") order.push_back(e.name);
    EXPECT_EQ(order, (std::vector<std::string>{"dictation-result", "dictation-error"}));
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(Dictation, QuitDuringAFinishDeliversNothing) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempHome home;
    SpeechPackFixture packs(home.home());
    home.env().set("HARLUM_TEST_CATALOGUE", packs.catalogue().string());
    // A recogniser that takes its time, and says when it has begun.
    auto program = packs.engine_dir() / "sherpa-onnx-offline";
    write_text(program, R"(#!/bin/sh
: > "$(dirname "$0")/begun"
sleep 1.5
for a in "$@"; do case "$a" in --*) ;; *) echo '{"text": "late words"}';; esac; done
)");
    ::chmod(program.c_str(), 0755);
    TestApp t;
    set_setting(**settings_store(t.app()), "dictation_engine", "model.fx-plain");
    ASSERT_TRUE(t.call("dictation_start"));
    ASSERT_TRUE(pulse.play(tone_wav(home.home() / "hum.wav", 1.0, 16000, 1)));
    // Releasing the shortcut finishes the take in a task.
    handle_hotkey(t.app(), *parse_shortcut("Ctrl+Alt+Space"), KeyState::Released);
    auto begun = [&] { return fs::exists(packs.engine_dir() / "begun"); };
    t.shell().run_until(begun, std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(begun()) << "the finish never reached the recogniser";

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(t.app().shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, App::kQuitDeadline);
    EXPECT_TRUE(t.app().tasks().running().empty()) << "shutdown returned while the finish still ran";
    // Long enough for a finish that was not waited for to deliver.
    t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + 2s);
    for (const auto& e : t.events()) {
        EXPECT_NE(e.name, "dictation-result");
        EXPECT_NE(e.name, "dictation-error");
    }
    EXPECT_EQ(*t.call("history_list"), Json::array());
}

// The user's voice is written to the scratch folder only for the recogniser to read: it is gone
// after a take that worked, after one whose recogniser failed, and a leftover of a run that was
// killed is removed at the next start.
TEST(Dictation, TheRecordingLeavesNoScratchFile) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempHome home;
    SpeechPackFixture packs(home.home());
    home.env().set("HARLUM_TEST_CATALOGUE", packs.catalogue().string());
    TestApp t;
    set_setting(**settings_store(t.app()), "dictation_engine", "model.fx-plain");
    auto scratch = *scratch_dir();
    auto recordings = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(scratch))
            if (e.path().filename().string().starts_with("dictation-")) names.push_back(e.path().filename().string());
        return names;
    };
    // A tone, not silence: a silent take never reaches the recogniser.
    auto hum = tone_wav(home.home() / "hum.wav", 1.0, 16000, 1);
    for (const char* mode : {"text:hello there", "die"}) {
        SCOPED_TRACE(mode);
        packs.set_mode(mode);
        ASSERT_TRUE(t.call("dictation_start"));
        ASSERT_TRUE(pulse.play(hum));
        auto text = t.call("dictation_stop");
        EXPECT_EQ(text.has_value(), std::string_view(mode) != "die");
        EXPECT_EQ(recordings(), std::vector<std::string>{});
    }

    auto ended = Process::spawn(ProcessOptions{.argv = {"true"}});
    ASSERT_TRUE(ended);
    (*ended)->wait();
    write_text(scratch / ("dictation-101010101-" + std::to_string((*ended)->pid()) + ".wav"), "RIFF");
    remove_abandoned_scratch_files();  // as each program start does
    EXPECT_EQ(recordings(), std::vector<std::string>{});
}

// A sound server that takes the connection and never answers: the microphone's start waits out
// its whole limit. Nothing else that looks at dictation may wait with it.
TEST(Dictation, AStartingMicrophoneHoldsNoLock) {
    TempDir dir;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir / "silent-pulse").string();
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ScopedEnv env;
    env.set("PULSE_SERVER", "unix:" + path);
    TestApp t;

    auto start = std::async(std::launch::async, [&] { return start_dictation_recording(t.app()); });
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!is_dictating(t.app()) && start.wait_for(0s) == std::future_status::timeout && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    auto look = std::async(std::launch::async, [&] { return dictation_state(t.app()).recorder.empty(); });
    ASSERT_EQ(look.wait_for(3s), std::future_status::ready) << "looking at the recorder waited for the microphone";
    EXPECT_EQ(start.wait_for(0s), std::future_status::timeout) << "the start ended before the look";
    // A second press while the first start runs opens nothing.
    EXPECT_TRUE(start_dictation_recording(t.app()));
    EXPECT_EQ(start.wait_for(0s), std::future_status::timeout);

    auto started = start.get();
    EXPECT_FALSE(started);
    EXPECT_FALSE(is_dictating(t.app()));
    auto stop = t.call("dictation_stop");
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().message, "not recording");
    ::close(fd);
}

// A dictation line always starts a line of its own in today's note, whatever the Notes view left
// at its end, and a note that cannot take it stays as it is.
TEST(Dictation, TheDailyLineStartsALineOfItsOwn) {
    TempHome home;
    TestApp t;
    auto note_rel = *t.call("notes_daily");
    std::string rel = note_rel["rel"];
    auto path = fs::path(note_rel["path"].get<std::string>());
    // The Notes view saves without a final line feed.
    ASSERT_TRUE(t.call("notes_write", {{"rel", rel}, {"body", "# Today\n\nwritten in another editor"}}));
    append_daily_dictation(t.app(), " first ");
    append_daily_dictation(t.app(), "second");
    auto text = read_text(path);
    EXPECT_TRUE(std::regex_match(text, std::regex("# Today\n\nwritten in another editor\n"
                                                  "- [0-9]{2}:[0-9]{2} first\n- [0-9]{2}:[0-9]{2} second\n")))
        << text;

    // Not UTF-8: the note is left alone and the dictation goes on.
    write_text(path, "keep \xff");
    append_daily_dictation(t.app(), "third");
    EXPECT_EQ(read_text(path), "keep \xff");
}
