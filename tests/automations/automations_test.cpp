#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "automations/rules.hpp"
#include "automations/runner.hpp"
#include "automations/watcher.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "support/audio_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

std::vector<Json> done_events(TestApp& t) {
    std::vector<Json> out;
    for (const auto& e : t.events())
        if (e.name == "automation-done") out.push_back(e.payload);
    return out;
}

// Runs the main loop until `n` jobs have been announced (or the time is up).
std::vector<Json> wait_done(TestApp& t, size_t n, std::chrono::milliseconds timeout) {
    t.shell().run_until([&] { return done_events(t).size() >= n; }, std::chrono::steady_clock::now() + timeout);
    return done_events(t);
}

void idle(TestApp& t, std::chrono::milliseconds d) {
    t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + d);
}

bool pending(TestApp& t, const fs::path& p) {
    return folder_watch_state(t.app()).pending.with([&](auto& map) { return map.count(p.native()) > 0; });
}

int inotify_descriptors() {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code ec2;
        if (fs::read_symlink(e.path(), ec2).string() == "anon_inode:inotify") ++n;
    }
    return n;
}

// What the convert action answers for a file that only claims to be a PDF.
std::string unreadable(const fs::path&) { return "that PDF could not be opened: it is not a PDF"; }

// A private home, a fast runner and a watched folder "in".
struct Watched : ::testing::Test {
    Watched() { set_automation_timing({.scan = 100ms, .settle = 300ms, .quiet = 3s}); }
    ~Watched() override { set_automation_timing({}); }
    void save(Json rules) {
        auto r = t.call("automations_save", {{"rules", std::move(rules)}});
        ASSERT_TRUE(r) << r.error().message;
    }
    static Json rule(const std::string& id, const fs::path& folder, const std::string& action, bool enabled = true) {
        return Json{{"id", id}, {"folder", folder.string()}, {"action", action}, {"enabled", enabled}};
    }
    TempHome home;
    TestApp t;
    fs::path in = home / "in";
};

}  // namespace

TEST(AutomationRules, StoredListsReadWholeOrNotAtAll) {
    const std::pair<const char*, size_t> cases[] = {
        {R"([{"id": "a", "folder": "/x", "action": "transcribe"}])", 1},
        {R"([["a", "/x", "convert", false], {"id": "b", "folder": "/y", "action": "odd", "extra": 1}])", 2},
        {R"([{"id": "a", "folder": "/x"}])", 0},
        {R"([{"id": "a", "folder": "/x", "action": "convert"}, {"id": 7, "folder": "/y", "action": "convert"}])", 0},
        {R"([{"id": "a", "folder": "/x", "action": "convert", "enabled": "yes"}])", 0},
        {R"([["a", "/x"]])", 0},
        {R"("not a list")", 0},
    };
    for (auto [text, count] : cases) EXPECT_EQ(parse_rules(*parse_json(text)).size(), count) << text;
    auto two = parse_rules(*parse_json(cases[1].first));
    EXPECT_FALSE(two[0].enabled);
    EXPECT_TRUE(two[1].enabled);
    EXPECT_EQ(two[1].action, "odd");

    TempHome home;
    TestApp t;
    set_setting(**settings_store(t.app()), kAutomationsKey, *parse_json(cases[2].first));
    EXPECT_EQ(*t.call("automations_list"), Json::array());
    auto bad = t.call("automations_save", {{"rules", "x"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "invalid args `rules` for command `automations_save`: invalid type: string \"x\", expected a sequence");
    Json saved = Json::array({Json{{"id", "r1"}, {"folder", (home / "f").string()}, {"action", "shrink"}, {"enabled", false}}});
    ASSERT_TRUE(t.call("automations_save", {{"rules", saved}}));
    EXPECT_EQ(*t.call("automations_list"), saved);
    EXPECT_FALSE(fs::exists(home / "f"));  // a rule that is off watches and makes nothing
}

TEST(AutomationRules, WhichRuleTakesAFile) {
    std::vector<Rule> rules = {{"1", "/w/pics", "cutout"},  {"2", "/w/pics/", "shrink"}, {"3", "/w/docs", "searchable"},
                               {"4", "//w//docs", "convert"}, {"5", "/w/audio", "transcribe"}, {"6", "/w/off", "unknown"}};
    const std::pair<const char*, const char*> cases[] = {
        {"/w/pics/Holiday.JPG", "shrink"},  // the later of two rules on one folder
        {"/w/pics/Holiday cutout.png", ""},
        {"/w/pics/.hidden.png", ""},
        {"/w/pics/sub/photo.png", ""},
        {"/w/docs/report small.pdf", ""},
        {"/w/docs/table.csv", ""},
        {"/w/docs/Scan searchable.pdf", "convert"},
        {"/w/docs/scan.pdf", "convert"},
        {"/w/docs/.scan.pdf.part", ""},
        {"/w/docs/scan.pdf.crdownload", ""},
        {"/w/docs/scan.download", ""},
        {"/w/audio/talk.WAV", "transcribe"},
        {"/w/audio/talk", ""},
        {"/w/off/talk.wav", ""},
    };
    for (auto [path, action] : cases) EXPECT_EQ(match_rules(rules, path).value_or(""), action) << path;
    rules.pop_back();
    rules.erase(rules.begin() + 3);
    EXPECT_EQ(match_rules(rules, "/w/docs/Scan searchable.pdf").value_or(""), "");
    EXPECT_EQ(match_rules(rules, "/w/docs/scan.pdf").value_or(""), "searchable");
}

// The real recogniser turns a recording dropped into a watched folder into a note; a second rule
// on the same folder (spelled differently) turns the PDFs into markdown beside them.
TEST_F(Watched, RecordingBecomesATranscriptNote) {
    save(Json::array({rule("a", in, "transcribe"), rule("b", in.string() + "/", "convert"),
                      rule("c", home / "Meeting recordings", "transcribe"), rule("d", "", "transcribe"),
                      rule("e", home / "off", "transcribe", false)}));
    EXPECT_TRUE(fs::is_directory(in));
    EXPECT_FALSE(fs::exists(home / "off"));
    TempDir src;
    auto wav = spoken_wav(src.path(), "the meeting starts at nine in the morning");
    fs::copy_file(wav, in / "talk.wav");
    write_text_pdf(in / "report.pdf", {words_page(1)});
    auto events = wait_done(t, 2, 90s);
    ASSERT_EQ(events.size(), 2u);
    std::map<std::string, Json> by_action;
    for (auto& e : events) by_action[e["action"]] = e;
    EXPECT_EQ(by_action["convert"]["file"], (in / "report.pdf").string());
    EXPECT_EQ(by_action["convert"]["output"], (in / "report.md").string());
    EXPECT_TRUE(read_text(in / "report.md").starts_with("# report\n\nLine 100 "));
    const auto& done = by_action["transcribe"];
    ASSERT_TRUE(done.contains("output")) << done.dump();
    EXPECT_EQ(done["output"], "Inbox/Transcript · talk.md");
    auto note = read_text(*harlum::vault_root() / "Inbox/Transcript · talk.md");
    EXPECT_TRUE(note.starts_with("# Transcript · talk\n\nSource: " + (in / "talk.wav").string() + "\n\n")) << note;
    EXPECT_NE(note.find("morning"), std::string::npos) << note;

    // A folder whose path speaks of meetings files its notes there.
    fs::copy_file(wav, home / "Meeting recordings/call.wav");
    events = wait_done(t, 3, 90s);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["output"], "Meetings/Transcript · call.md");
}

// A writer that pauses for longer than the settle time is left alone until it closes the file;
// a download renamed into place counts once, under its final name; a file removed before it
// settled leaves nothing behind.
TEST_F(Watched, OnlyFinishedFilesAreTaken) {
    save(Json::array({rule("b", in, "convert")}));
    auto started = std::chrono::steady_clock::now();
    std::thread writer([&] {
        run_program({"/bin/sh", "-c", "exec 3>\"$1\"; printf a >&3; sleep 1.2; printf b >&3; sleep 1.2; printf c >&3",
                     "sh", (in / "slow.pdf").string()});
    });
    write_text(in / ".x.part", "%PDF partial");
    fs::rename(in / ".x.part", in / "x.pdf");
    auto has = [&](const fs::path& p) {
        for (const auto& e : done_events(t))
            if (e["file"] == p.string()) return true;
        return false;
    };
    t.shell().run_until([&] { return has(in / "slow.pdf"); }, started + 20s);
    auto slow_after = std::chrono::steady_clock::now() - started;
    writer.join();
    ASSERT_TRUE(has(in / "slow.pdf"));
    // The writer paused twice for far longer than the settle time; only its close counts.
    EXPECT_GE(slow_after, 2400ms);
    auto events = wait_done(t, 2, 90s);
    ASSERT_EQ(events.size(), 2u) << dump(Json(events));
    EXPECT_TRUE(has(in / "x.pdf"));
    for (const auto& e : events) EXPECT_EQ(e["error"], unreadable(e["file"].get<std::string>()));
    EXPECT_EQ(read_text(in / "slow.pdf"), "abc");

    write_text(in / "gone.pdf", "%PDF");
    t.shell().run_until([&] { return pending(t, in / "gone.pdf"); }, std::chrono::steady_clock::now() + 5s);
    fs::remove(in / "gone.pdf");
    t.shell().run_until([&] { return !pending(t, in / "gone.pdf"); }, std::chrono::steady_clock::now() + 5s);
    EXPECT_FALSE(pending(t, in / "gone.pdf"));

    // An empty file waits, and is taken once it has content.
    write_text(in / "empty.pdf", "");
    idle(t, 1s);
    EXPECT_TRUE(pending(t, in / "empty.pdf"));
    EXPECT_EQ(done_events(t).size(), 2u) << dump(Json(done_events(t)));
}

// A writer that keeps its file open is not waited for forever: once no event has come for the
// quiet time (3 s here), the unchanged file is taken while the writer still holds it. Its close
// later, with nothing written since, does not take the file again.
TEST_F(Watched, AFileKeptOpenIsTakenOnceQuiet) {
    save(Json::array({rule("b", in, "convert")}));
    auto started = std::chrono::steady_clock::now();
    auto holder = Process::spawn({.argv = {"/bin/sh", "-c", "exec 3>\"$1\"; printf abc >&3; sleep 30", "sh", (in / "held.pdf").string()}});
    ASSERT_TRUE(holder) << holder.error().message;
    auto events = wait_done(t, 1, 90s);
    auto after = std::chrono::steady_clock::now() - started;
    (*holder)->kill();
    (*holder)->wait();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["file"], (in / "held.pdf").string());
    EXPECT_GE(after, 3s);
    idle(t, 1s);
    EXPECT_EQ(done_events(t).size(), 1u) << dump(Json(done_events(t)));
    EXPECT_FALSE(pending(t, in / "held.pdf"));
}

// What an action writes into a watched folder starts nothing there, even under a name that
// carries none of the markers of the system's own results; a later change by someone else does.
TEST_F(Watched, OwnOutputsStartNothing) {
    t.app().replace_automation_action("shrink", [](App&, const fs::path& file) -> Result<std::string> {
        auto out = file.parent_path() / (file.stem().string() + " 2.png");
        write_text(out, "small");
        return out.string();
    });
    save(Json::array({rule("s", in, "shrink")}));
    write_text(in / "a.png", "picture");
    auto events = wait_done(t, 1, 90s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["output"], (in / "a 2.png").string());
    idle(t, 1500ms);
    EXPECT_EQ(done_events(t).size(), 1u);
    write_text(in / "a 2.png", "edited by the user");
    events = wait_done(t, 2, 90s);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1]["file"], (in / "a 2.png").string());
}

TEST_F(Watched, ReplacingTheWatcherReleasesTheOldOne) {
    save(Json::array({rule("a", in, "transcribe")}));
    int before = inotify_descriptors();
    for (int i = 0; i < 5; ++i) save(Json::array({rule("a", in, "transcribe"), rule("b", home / "more", "convert")}));
    EXPECT_EQ(inotify_descriptors(), before);
    EXPECT_EQ(watched_folder_count(t.app()), 2);
    // A watched folder that is removed or moved away is dropped from the watch.
    fs::remove_all(home / "more");
    t.shell().run_until([&] { return watched_folder_count(t.app()) == 1; }, std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(watched_folder_count(t.app()), 1);
    fs::rename(in, home / "moved");
    t.shell().run_until([&] { return watched_folder_count(t.app()) == 0; }, std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(watched_folder_count(t.app()), 0);
}

// Each action the rules take is declared once, by the module that owns it, and the rules take
// each declared action for some file.
TEST(AutomationRules, EveryActionDeclaredOnce) {
    std::vector<std::string> declared;
    for (const auto& a : collect_modules().automation_actions) {
        declared.push_back(a.name);
        EXPECT_TRUE(a.run || !a.needs.empty()) << a.name;
    }
    std::sort(declared.begin(), declared.end());
    EXPECT_EQ(declared, (std::vector<std::string>{"convert", "cutout", "denoise", "extract", "searchable", "shrink", "transcribe"}));
    const std::vector<std::string> kinds = {"wav", "m4a", "pdf", "docx", "png", "jpg"};
    for (const auto& action : declared)
        EXPECT_TRUE(std::ranges::any_of(kinds, [&](const std::string& ext) { return action_accepts(action, ext); })) << action;
}

TEST(AutomationRun, AnswersTheActionsOutcome) {
    TempHome home;
    TestApp t;
    write_text(home / "a.pdf", "%PDF");
    const std::pair<std::string, std::string> cases[] = {
        {"ocr", "unknown action ocr"},
        {"convert", unreadable(home / "a.pdf")},
        {"cutout", "the 'cutout' action needs subject cut-outs, which this computer does not have"},
        {"shrink", "only images can be shrunk"},
    };
    for (auto [action, message] : cases) {
        auto r = t.call("automations_run", {{"path", (home / "a.pdf").string()}, {"action", action}});
        ASSERT_FALSE(r) << action;
        EXPECT_EQ(r.error().message, message);
    }
    auto missing = t.call("automations_run", {{"path", (home / "none.wav").string()}, {"action", "transcribe"}});
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message.empty());
}

// At start-up the stored rules are watched and the runner runs, without any save.
TEST_F(Watched, StartUpWatchesTheStoredRules) {
    set_setting(**settings_store(t.app()), kAutomationsKey, Json::array({rule("a", in, "convert")}));
    ASSERT_TRUE(t.app().run_setup().has_value());
    EXPECT_EQ(watched_folder_count(t.app()), 1);
    write_text(in / "scan.pdf", "%PDF");
    auto events = wait_done(t, 1, 90s);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["error"], unreadable(in / "scan.pdf"));
}

// A figure for `make bench`, not a check: the time from a file's close to its entry in the map
// of pending files (the settle time not included).
TEST_F(Watched, DISABLED_BenchWatcherLatency) {
    set_automation_timing({.scan = 1h, .settle = 1h, .quiet = 1h});  // the runner stays out of the way
    TestApp quiet;
    ASSERT_TRUE(quiet.call("automations_save", {{"rules", Json::array({rule("a", in, "convert")})}}));
    std::vector<double> micros;
    for (int i = 0; i < 300; ++i) {
        auto file = in / ("f" + std::to_string(i) + ".pdf");
        write_text(file, "%PDF");
        auto closed = std::chrono::steady_clock::now();
        while (!pending(quiet, file) && std::chrono::steady_clock::now() - closed < 2s) std::this_thread::yield();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - closed).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("watcher latency over %zu files: median %.0f us, p95 %.0f us, max %.0f us\n", micros.size(),
                micros[micros.size() / 2], micros[micros.size() * 95 / 100], micros.back());
}
