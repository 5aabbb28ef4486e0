// The real trellick's live captions on a private PulseAudio with PocketSphinx.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/process.hpp"
#include "helper_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

fs::path trellick() { return fs::path(HARLUM_BUILD_DIR) / "trellick"; }

struct LiveRun {
    std::vector<Json> lines;
    int exit_code = -1;
    bool has(const std::string& key, const Json& value) const {
        for (const auto& l : lines)
            if (l.contains(key) && l[key] == value) return true;
        return false;
    }
    std::vector<std::string> all(const std::string& key) const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.contains(key) && l[key].is_string()) out.push_back(l[key]);
        return out;
    }
};

// What the captions have printed so far, for `during` to wait on.
class Watch {
public:
    void add(const std::string& data) {
        std::lock_guard lock(mutex_);
        text_ += data;
        for (size_t nl; (nl = text_.find('\n', parsed_)) != std::string::npos; parsed_ = nl + 1)
            if (auto j = parse_json(text_.substr(parsed_, nl - parsed_))) lines_.push_back(*j);
        changed_.notify_all();
    }
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    // Waits until a line satisfies `pred` (true), or the captions end or a minute passes (false).
    bool until(const std::function<bool(const Json&)>& pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return ended_ || std::any_of(lines_.begin(), lines_.end(), pred); }) &&
               std::any_of(lines_.begin(), lines_.end(), pred);
    }
    std::vector<Json> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    size_t parsed_ = 0;
    std::vector<Json> lines_;
    bool ended_ = false;
};

bool has_error(const Json& l) { return l.contains("error"); }

// Starts live captions, runs `during` as soon as they announce that they listen, then creates
// the stop file.
LiveRun live(const std::vector<std::string>& extra, const fs::path& stop, const std::function<void(Watch&)>& during) {
    ProcessOptions options;
    options.argv = {trellick().string(), "live-captions", "--stop-file", stop.string()};
    options.argv.insert(options.argv.end(), extra.begin(), extra.end());
    auto child = Process::spawn(options);
    EXPECT_TRUE(child);
    LiveRun run;
    if (!child) return run;
    Watch watch;
    std::thread reader([&] {
        while (auto e = (*child)->next_event(120s)) {
            if (e->kind == ProcessEvent::Kind::Stdout) watch.add(e->data);
            if (e->kind == ProcessEvent::Kind::Terminated) {
                run.exit_code = e->exit_code;
                break;
            }
        }
        watch.end();
    });
    EXPECT_TRUE(watch.until([](const Json& l) { return l.value("event", "") == "started"; })) << "the capture never started";
    during(watch);
    write_text(stop, "stop");
    reader.join();
    run.lines = watch.lines();
    return run;
}

}  // namespace

TEST(LiveCaptions, MicAndSystemEachCaptionAPhrase) {
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir dir;
    auto phrase = spoken_wav(dir.path(), "hello world this is a test", "phrase.wav");
    for (std::string source : {"mic", "system"}) {
        auto run = live({"--source", source, "--vocab", "Harlum, captions"}, dir.path() / "s.stop", [&](Watch& watch) {
            ASSERT_TRUE(pulse.play(phrase));
            watch.until([](const Json& l) {
                return l.contains("final") && l.value("text", "").find("this is a test") != std::string::npos;
            });
        });
        EXPECT_EQ(run.exit_code, 0) << source;
        ASSERT_GE(run.lines.size(), 3u) << source;
        EXPECT_EQ(run.lines.front(), (Json{{"event", "starting"}, {"source", source}}));
        EXPECT_EQ(run.lines[1]["event"], "started") << source;
        EXPECT_EQ(run.lines.back(), (Json{{"event", "stopped"}}));
        EXPECT_FALSE(fs::exists(dir.path() / "s.stop")) << "the stop file is removed";
        std::string finals;
        for (const auto& l : run.lines)
            if (l.contains("final")) finals += l["text"].get<std::string>() + " ";
        EXPECT_NE(finals.find("this is a test"), std::string::npos) << source << ": " << finals;
        // The phrase plays from the announcement on, while the recogniser still loads: its first
        // word is kept for the recogniser all the same.
        EXPECT_TRUE(finals.starts_with("hello")) << source << ": " << finals;
        EXPECT_FALSE(run.all("partial").empty()) << source;
        EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const Json& l) { return l.contains("level") && l["level"].get<double>() > 0.05; }))
            << source;
    }
}

TEST(LiveCaptions, StopsWarnsAndFails) {
    TempDir dir;
    {
        // No sound server at all: the source decides the code, and the cause is the server.
        ScopedEnv env;
        env.set("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
        for (auto [source, code] : {std::pair{"mic", 7}, std::pair{"system", 6}}) {
            auto run = run_trellick({"live-captions", "--source", source});
            EXPECT_EQ(run.exit_code, code) << source;
            EXPECT_EQ(run.last, (Json{{"error", "no sound server answered"}, {"kind", "unavailable"}, {"missing", "sound_server"}}))
                << run.out;
        }
    }
    auto german = run_trellick({"live-captions", "--locale", "de-DE"});
    EXPECT_EQ(german.exit_code, 1);
    EXPECT_EQ(german.last, (Json{{"error", "recognizer unavailable for de-DE"}}));

    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    write_text(dir.path() / "early.stop", "stop");
    auto early = run_trellick({"live-captions", "--stop-file", (dir.path() / "early.stop").string()});
    EXPECT_EQ(early.exit_code, 0);
    // Started and stopped at once: a level reading may come out before the stop is seen, nothing else.
    ASSERT_GE(early.lines.size(), 3u) << early.out;
    EXPECT_EQ(Json::parse(early.lines[1])["event"], "started") << early.out;
    for (std::size_t i = 2; i + 1 < early.lines.size(); ++i)
        EXPECT_TRUE(Json::parse(early.lines[i]).contains("level")) << early.out;
    EXPECT_EQ(early.last, (Json{{"event", "stopped"}}));

    // A microphone that never delivers a buffer: the no-audio warning, once.
    auto fifo = dir.path() / "never.fifo";
    ASSERT_EQ(run_program({"pactl", "load-module", "module-pipe-source", "source_name=never", "file=" + fifo.string()}, 5s).exit_code, 0);
    ASSERT_EQ(run_program({"pactl", "set-default-source", "never"}, 5s).exit_code, 0);
    auto quiet = live({}, dir.path() / "q.stop", [](Watch& watch) { watch.until(has_error); });
    EXPECT_EQ(quiet.exit_code, 0);
    auto errors = quiet.all("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("No audio is reaching Harlum.")) << errors[0];
    EXPECT_FALSE(std::any_of(quiet.lines.begin(), quiet.lines.end(), [](const Json& l) { return l.contains("level"); }));

    // Silence that arrives: levels, and the silent-input warning once.
    ASSERT_EQ(run_program({"pactl", "set-default-source", "harlum_mic"}, 5s).exit_code, 0);
    auto hush = silence_wav(dir.path(), "hush", 8);
    auto silent = live({}, dir.path() / "h.stop", [&](Watch& watch) {
        pulse.play(hush);
        watch.until(has_error);
    });
    // Digital silence is no speech: the recogniser is given nothing to invent words from.
    for (const auto& text : silent.all("partial")) EXPECT_EQ(text, "");
    EXPECT_TRUE(silent.all("text").empty()) << silent.all("text").front();
    auto warnings = silent.all("error");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The input is silent. Check that the right microphone is selected and not muted.");
}
