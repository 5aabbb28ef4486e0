/*
 * Checks the wake word listener from the keyword spotter's output to the dictation it starts. The
 * helpers install a shell script in place of the spotter, together with a model pack and a
 * catalogue naming both, so packs must be in place before wake_start can succeed. The listener
 * then writes a keywords file, runs the script and reads its two output streams. The tests watch
 * the resulting wake and dictation events, and look at the files to see which phrase was listened
 * for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/app.hpp"
#include "base/text.hpp"
#include "engines/catalogue.hpp"
#include "engines/packs.hpp"
#include "speech/dictation.hpp"
#include "speech/wake.hpp"
#include "support/audio_fixtures.hpp"
#include "support/desktop.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Stand-in for sherpa-onnx-keyword-spotter-microphone, which cannot be had here: it echoes its
// options on standard output and dumps a config naming "keyword" on standard error, as the real
// one does, then reports one detection on standard error in its "\r<n>:{json}" form and waits.
constexpr const char* kSpotterStandIn = R"SH(#!/bin/sh
here=$(dirname "$0")
for a in "$@"; do echo "$a"; done
echo "KeywordSpotterConfig(keywords_file=\"x\", keywords_score=1.0, keyword=\"\")" >&2
for a in "$@"; do case "$a" in --keywords-file=*) cp "${a#--keywords-file=}" "$here/keywords.seen";; esac; done
sleep 1
printf '\r0:{"start_time":0.0,"keyword":"HeyHarlum","timestamps":[],"tokens":[]}\r' >&2
exec sleep 60
)SH";

// The keyword pack's arguments as the shipped catalogue has them: the spotter is given the real
// phrase.
std::vector<std::string> shipped_wake_args() {
    // An absent pack yields no arguments, which the first listening test catches by requiring a
    // non-empty phrase.
    auto pack = find_pack("model.kws-en");
    return pack ? pack->args : std::vector<std::string>{};
}

std::string shipped_keyword_line() {
    for (const auto& a : shipped_wake_args())
        if (a.starts_with("keywords=")) return a.substr(9);
    // Empty when no argument starts with "keywords=", the nine characters cut off above.
    return {};
}

// The sub-word pieces of a keyword line, without its score, threshold and label.
std::string pieces_of(const std::string& line) {
    // The first ':', '#' or '@' begins the extras. Without one, find_first_of gives npos and
    // substr keeps the whole line.
    auto end = line.find_first_of(":#@");
    return std::string(text::trim(line.substr(0, end)));
}

// Writes both packs and then the catalogue describing them. It returns void because gtest's ASSERT
// macros need that; a failed one leaves this helper but not the calling test.
void install_wake_packs(TempHome& home, const std::vector<std::string>& wake_args) {
    auto bin = pack_dir("engine.sherpa") / "bin";
    fs::create_directories(bin);
    write_text(bin / "sherpa-onnx-keyword-spotter-microphone", kSpotterStandIn);
    ::chmod((bin / "sherpa-onnx-keyword-spotter-microphone").c_str(), 0755);
    ASSERT_TRUE(write_install_marker(pack_dir("engine.sherpa")));
    // the model's files its arguments name, so that the pack counts as installed
    fs::create_directories(pack_dir("model.kws-en") / "content");
    // Creates a small file for each argument that holds "{dir}/", which is six characters:
    // "--tokens={dir}/tokens.txt" creates content/tokens.txt.
    for (const auto& a : wake_args)
        if (auto at = a.find("{dir}/"); at != std::string::npos) write_text(pack_dir("model.kws-en") / "content" / a.substr(at + 6), "x");
    ASSERT_TRUE(write_install_marker(pack_dir("model.kws-en")));
    Json packs = Json::array();
    packs.push_back({{"id", "engine.sherpa"}, {"kind", "engine"}, {"label", "Speech engine"}, {"description", "fixture"},
                     {"size_mb", 1}, {"url", "http://127.0.0.1:9/none"}});
    packs.push_back({{"id", "model.kws-en"}, {"kind", "model"}, {"label", "Wake word"}, {"description", "fixture"}, {"size_mb", 1},
                     {"url", "http://127.0.0.1:9/none"}, {"engine", "engine.sherpa"}, {"args", wake_args}});
    write_text(home / "catalogue.json", dump(Json{{"version", 2}, {"packs", packs}}));
    home.env().set("HARLUM_TEST_CATALOGUE", (home / "catalogue.json").string());
}

// Gives the wake events in order, each as an object from name to payload, so one comparison covers
// both.
std::vector<Json> wake_events(TestApp& t) {
    std::vector<Json> out;
    for (const auto& e : t.events())
        if (e.name.starts_with("wake")) out.push_back(Json{{e.name, e.payload}});
    return out;
}

}  // namespace

// The two streams have different rules. On standard error only the JSON form with a non-empty
// keyword counts, while on standard output a plain sentence is enough. Echoed options are passed
// over even after leading blanks, or a path containing "keyword" would trigger a dictation.
TEST(Wake, WhatCountsAsADetection) {
    struct Case {
        std::string piece;
        bool from_stdout;
        bool counts;
    } cases[] = {
        {R"(0:{"start_time":0.0,"keyword":"HeyHarlum"})", false, true},
        {R"(0:{"keyword":""})", false, false},
        {R"(KeywordSpotterConfig(keyword="x"))", false, false},
        {"hey Harlum", false, false},
        {"--keywords-file=/p/harlum-keywords.txt", true, false},
        {"   -keyword", true, false},
        {"detected keyword HeyHarlum", true, true},
        {"Hey Harlum!", true, true},
        {R"({"keyword":""})", true, false},
        {"nothing here", true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_wake_detection(c.piece, c.from_stdout), c.counts) << c.piece;
}

TEST(Wake, ADetectionStartsAHandsFreeDictation) {
    TempHome home;
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    // With neither pack installed yet, starting must fail with a message telling the user what to
    // download.
    auto missing = t.call("wake_start");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("download the '")) << missing.error().message;

    const auto line = shipped_keyword_line();
    ASSERT_FALSE(pieces_of(line).empty());
    install_wake_packs(home, shipped_wake_args());
    ASSERT_TRUE(t.call("wake_start"));
    ASSERT_TRUE(t.wait_event("wake-detected", 10s));
    ASSERT_TRUE(t.wait_event("dictation-state", 10s));
    // The script copied the file it was handed by --keywords-file, so this shows what the spotter
    // received; the next check looks at the file in the model's folder.
    EXPECT_EQ(read_text(pack_dir("engine.sherpa") / "bin" / "keywords.seen"), line + "\n");
    EXPECT_EQ(read_text(pack_dir("model.kws-en") / "content" / "harlum-keywords.txt"), line + "\n");
    EXPECT_TRUE(dictation_state(t.app()).recorder.get()) << "the dictation records";
    auto detections = 0;
    for (const auto& e : wake_events(t)) detections += e.contains("wake-detected");
    EXPECT_EQ(detections, 1) << "the option echo and the config dump are no detections";
    EXPECT_EQ(*t.call("wake_status"), true);

    // A restart: the old reader stays silent, so the page ends with the new "listening true".
    ASSERT_TRUE(t.call("wake_start"));
    const Json listening{{"wake-state", {{"listening", true}}}};
    // Looks at the last event rather than for a matching one, since an earlier "listening true" is
    // already in the list from the first start.
    auto ends_listening = [&] { return wake_events(t).back() == listening; };
    t.shell().run_until(ends_listening, std::chrono::steady_clock::now() + 10s);
    EXPECT_EQ(wake_events(t).back(), listening);

    // A spotter that died is not listening.
    auto listener = wake_state(t.app()).listener.get();
    ASSERT_TRUE(listener);
    // Kills the process behind the listener's back, so the change of state has to come from
    // noticing its exit, not from wake_stop.
    listener->process->kill();
    listener->process->wait(5s);
    ASSERT_TRUE(t.wait_event("wake-state", 5s));
    EXPECT_EQ(*t.call("wake_status"), false);
    ASSERT_TRUE(t.call("wake_stop"));
    EXPECT_EQ(wake_events(t).back(), (Json{{"wake-state", {{"listening", false}}}}));
    // The detection began a recording that the test does not otherwise end, so its recorder is
    // taken out of the state here.
    dictation_state(t.app()).recorder.take();
}

// Without a "keywords=" argument the program must supply the phrase itself.
TEST(Wake, AnEntryWithoutAKeywordLineListensForTheSamePhrase) {
    TempHome home;
    const auto shipped = shipped_keyword_line();
    std::vector<std::string> args;
    for (const auto& a : shipped_wake_args())
        if (!a.starts_with("keywords=")) args.push_back(a);
    install_wake_packs(home, args);
    TestApp t;
    ASSERT_TRUE(t.call("wake_start"));
    // Read as soon as wake_start returns, so the keywords file has to be written by then.
    auto written = read_text(pack_dir("model.kws-en") / "content" / "harlum-keywords.txt");
    ASSERT_TRUE(t.call("wake_stop"));
    // Only the pieces are compared, because the score, threshold and label may differ between the
    // two lines.
    EXPECT_EQ(pieces_of(written), pieces_of(shipped)) << written;
}
