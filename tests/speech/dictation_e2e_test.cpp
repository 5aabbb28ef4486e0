// The whole road with real parts: Xvfb with openbox, a private PulseAudio daemon whose
// microphone hears what is played into its sink, the real build/harlum and build/trellick, and
// a GTK text window that receives the pasted text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/json.hpp"
#include "support/audio_fixtures.hpp"
#include "support/desktop.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// strftime returns the number of characters written, which becomes the length of the string. It
// returns 0 when the result does not fit, so the string is then empty.
std::string local_date(const char* pattern) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[128];
    return std::string(buf, std::strftime(buf, sizeof buf, pattern, &tm));
}

// Collects a child's standard error while waiting.
struct Child {
    std::shared_ptr<Process> process;
    std::string err;
    // Returns early when 50 ms pass without an event, so the time given is an upper limit. Only
    // standard error is kept.
    void pump(std::chrono::milliseconds for_at_most) {
        auto until = std::chrono::steady_clock::now() + for_at_most;
        while (std::chrono::steady_clock::now() < until) {
            auto ev = process->next_event(50ms);
            if (ev && ev->kind == ProcessEvent::Kind::Stderr) err += ev->data;
            if (!ev) return;
        }
    }
    // Asks the process to end with SIGTERM, allows it 5 s, then uses SIGKILL. The last wait
    // collects a process that had to be killed.
    ~Child() {
        if (!process) return;
        process->kill(15);
        if (!process->wait(5s)) process->kill(9);
        process->wait(5s);
    }
};

// pactl prints one line for each recording stream, so counting line feeds counts the streams.
size_t capture_streams() {
    auto out = run_program({"pactl", "list", "short", "source-outputs"}, 5s).out;
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
}

// Given a child, it reads that child's output instead of sleeping, so a condition on err can
// become true while waiting. The condition is tried once more after the time is up.
template <class F>
bool eventually(F done, std::chrono::milliseconds timeout, Child* child = nullptr) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        if (child) child->pump(100ms);
        else std::this_thread::sleep_for(100ms);
    }
    return done();
}

}  // namespace

TEST(DictationEndToEnd, HoldSpeakReleasePastesIntoTheFocusedWindow) {
    VirtualDisplay x;
    ASSERT_TRUE(x.ready());
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TempDir dir;
    auto speech = spoken_wav(dir.path(), "the quick brown fox jumps over the lazy dog", "phrase.wav");
    std::filesystem::path home = std::getenv("HOME");
    // Written before the program starts; the daily note read at the end depends on it.
    write_text(home / ".config/app.harlum.desktop/settings.json", R"({"dictation_save_daily": true})");

    auto typed = dir / "typed.txt";
    Child window{*Process::spawn({.argv = {"/usr/bin/python3", (source_dir() / "tests/speech/text_window.py").string(), typed.string()}})};
    ASSERT_EQ(run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Harlum test entry"}, 20s).exit_code, 0);

    // Declared after the display, the sound server and the text window, so it is destroyed first,
    // while they are all still there.
    Child harlum{*Process::spawn({.argv = {(build_dir() / "harlum").string()}, .capture_stdout = false})};
    ASSERT_TRUE(eventually([&] { return harlum.err.find("global shortcuts registered") != std::string::npos; }, 30s, &harlum))
        << harlum.err;

    // The main window takes the focus when it is mapped; then give it back to the text window.
    // xdotool ends on an X error when a window it walks past goes away (the program makes and
    // drops windows while it starts): such a search is asked again.
    auto main_window_shown = [] {
        // The anchors keep the text window, "Harlum test entry", from matching.
        return run_program({"xdotool", "search", "--onlyvisible", "--name", "^Harlum$"}, 5s).exit_code == 0;
    };
    ASSERT_TRUE(eventually(main_window_shown, 20s, &harlum));
    auto activate = [] {
        return run_program({"xdotool", "search", "--onlyvisible", "--name", "Harlum test entry", "windowactivate", "--sync"}, 10s)
                   .exit_code == 0;
    };
    ASSERT_TRUE(eventually(activate, 15s, &harlum));
    EXPECT_EQ(run_program({"xdotool", "getactivewindow", "getwindowname"}).out, "Harlum test entry\n");

    // Other recording streams may exist already, so only a rise above this count shows that the
    // microphone has started.
    size_t streams = capture_streams();
    ASSERT_EQ(run_program({"xdotool", "keydown", "ctrl+alt+space"}).exit_code, 0);
    // Playing the phrase before the recording runs would lose its first words.
    ASSERT_TRUE(eventually([&] { return capture_streams() > streams; }, 10s, &harlum)) << "the microphone did not start\n" << harlum.err;
    ASSERT_TRUE(pulse.play(speech));
    harlum.pump(300ms);
    ASSERT_EQ(run_program({"xdotool", "keyup", "ctrl+alt+space"}).exit_code, 0);

    // Failure ends the wait as well, so a broken dictation is reported at once instead of after 60
    // s. The next check tells the two outcomes apart.
    auto finished = [&] { return harlum.err.find("pasted:") != std::string::npos || harlum.err.find("dictation failed") != std::string::npos; };
    ASSERT_TRUE(eventually(finished, 60s, &harlum)) << harlum.err;
    EXPECT_NE(harlum.err.find("pasted: true"), std::string::npos) << harlum.err;
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(typed); }, 10s, &harlum)) << "nothing reached the text window";
    // The file may exist before all of the text is in it.
    harlum.pump(500ms);
    std::string text = read_text(typed);
    int hits = 0;
    // Each word found adds one. Five of the seven are enough, which leaves room for a recogniser
    // that mishears a word or two.
    for (const char* w : {"quick", "brown", "fox", "jumps", "over", "lazy", "dog"}) hits += text.find(w) != std::string::npos;
    EXPECT_GE(hits, 5) << text;

    auto history = read_text(home / ".local/share/Harlum/history.jsonl");
    // Exactly one line also lets the whole file be parsed as a single JSON value below.
    ASSERT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
    auto line = Json::parse(history);
    EXPECT_EQ(line["text"], text);
    EXPECT_EQ(line["pasted"], true);
    EXPECT_EQ(line["engine"], "apple");
    EXPECT_GT(line["seconds"].get<double>(), 2.0);

    auto daily = read_text(home / "Harlum Vault/Daily" / (local_date("%Y-%m-%d") + ".md"));
    // The note is new, so it has the heading, a blank line and this one entry. The - in %-d drops
    // the leading zero, giving 7 and not 07.
    EXPECT_TRUE(daily.starts_with("# " + local_date("%A, %-d %B %Y") + "\n\n- ")) << daily;
    EXPECT_TRUE(daily.ends_with(" " + text + "\n")) << daily;
}
