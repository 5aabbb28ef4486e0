// The paste keystroke by window class, and real windows that receive it: an xterm, which pastes
// the PRIMARY selection on Shift+Insert, and a GTK entry, which pastes the clipboard on Ctrl+V.
#include <gtest/gtest.h>

#include <thread>

#include "platform/key_injection.hpp"
#include "platform/paste_keys.hpp"
#include "support/desktop.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

TEST(PasteKeys, ByWindowClass) {
    struct Case {
        const char *instance, *wm_class, *combo;
        bool primary;
    };
    const Case cases[] = {
        {"xterm", "XTerm", "shift+Insert", true},
        {"urxvt", "URxvt", "shift+Insert", true},
        {"gnome-terminal-server", "Gnome-terminal", "ctrl+shift+v", false},
        {"konsole", "konsole", "ctrl+shift+v", false},
        {"xfce4-terminal", "Xfce4-terminal", "ctrl+shift+v", false},
        {"Alacritty", "Alacritty", "ctrl+shift+v", false},
        {"kitty", "kitty", "ctrl+shift+v", false},
        {"tilix", "Tilix", "ctrl+shift+v", false},
        {"terminator", "Terminator", "ctrl+shift+v", false},
        {"st-256color", "st-256color", "ctrl+shift+v", false},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", "ctrl+shift+v", false},
        {"myshell", "XTerm", "shift+Insert", true},  // xterm -name myshell
        {"gedit", "Gedit", "ctrl+v", false},
        {"", "", "ctrl+v", false},
    };
    for (const auto& c : cases) {
        auto keys = paste_keys_for(c.instance, c.wm_class);
        EXPECT_EQ(keys.combo, c.combo) << c.wm_class;
        EXPECT_EQ(keys.primary, c.primary) << c.wm_class;
        EXPECT_TRUE(parse_key_combo(keys.combo)) << keys.combo;
    }
}

namespace {

bool wait_for_file(const std::filesystem::path& file, std::chrono::seconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until && !std::filesystem::exists(file)) std::this_thread::sleep_for(100ms);
    return std::filesystem::exists(file);
}

// The window with this name once it is shown. A terminal or a GTK program starting beside busy
// builds, or under the sanitizers, may take a minute: what is waited for is the window, not a time.
std::string shown_window(const std::string& name) {
    auto until = std::chrono::steady_clock::now() + 180s;
    while (std::chrono::steady_clock::now() < until) {
        auto found = run_program({"xdotool", "search", "--onlyvisible", "--name", name}, 30s);
        if (found.exit_code == 0 && !found.out.empty()) return found.out.substr(0, found.out.find('\n'));
        std::this_thread::sleep_for(100ms);
    }
    return "";
}

// Focuses the window with this name, then pastes into whatever has the focus as the program does.
void paste_into(const std::string& name, const std::string& text, const char* expected_class) {
    auto window = shown_window(name);
    ASSERT_FALSE(window.empty()) << "no window named " << name << " was shown";
    // Activation is asked for again until the window manager has given the window the focus.
    bool active = false;
    for (auto until = std::chrono::steady_clock::now() + 120s; !active && std::chrono::steady_clock::now() < until;)
        active = run_program({"xdotool", "windowactivate", "--sync", window}, 30s).exit_code == 0;
    ASSERT_TRUE(active) << "the window " << name << " never took the focus";
    auto focused = key_injector().focused_window();
    ASSERT_TRUE(focused) << focused.error().message;
    EXPECT_EQ(focused->wm_class, expected_class);
    auto keys = paste_keys_for(focused->instance, focused->wm_class);
    // What the desktop shell does with the text: the clipboard always, PRIMARY where it is pasted.
    const char* selection = keys.primary ? "primary" : "clipboard";
    ASSERT_EQ(run_program({"sh", "-c", std::string("printf %s \"$1\" | xclip -selection ") + selection, "sh", text}, 10s).exit_code, 0);
    ASSERT_TRUE(key_injector().send_combo(keys.combo));
}

}  // namespace

TEST(PasteKeys, RealWindowsReceiveThePastedText) {
    VirtualDisplay x;
    ASSERT_TRUE(x.ready());
    TempDir dir;

    auto from_xterm = dir / "xterm.txt";
    auto xterm = Process::spawn(
        {.argv = {"xterm", "-T", "paste target xterm", "-e", "sh", "-c", "read line; printf %s \"$line\" > \"$0\"", from_xterm.string()}});
    ASSERT_TRUE(xterm);
    // The line break ends the shell's read once the pasted text has arrived.
    paste_into("paste target xterm", "dictated into a terminal\n", "XTerm");
    ASSERT_TRUE(wait_for_file(from_xterm, 10s)) << "nothing reached the xterm";
    EXPECT_EQ(read_text(from_xterm), "dictated into a terminal");

    auto from_entry = dir / "entry.txt";
    auto entry = Process::spawn({.argv = {"/usr/bin/python3", (source_dir() / "tests/speech/text_window.py").string(), from_entry.string()}});
    ASSERT_TRUE(entry);
    paste_into("Harlum test entry", "dictated into a text field", "Text_window.py");
    ASSERT_TRUE(wait_for_file(from_entry, 10s)) << "nothing reached the text field";
    EXPECT_EQ(read_text(from_entry), "dictated into a text field");
    (*entry)->kill(15);
    (*entry)->wait(5s);
    (*xterm)->kill(15);
    (*xterm)->wait(5s);
}
