// Synthetic keystrokes with XTest on a private X server, typed into a real GTK text window.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/key_injection.hpp"
#include "support/desktop.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

TEST(KeyInjection, CombinationTexts) {
    struct Case {
        const char* combo;
        std::vector<unsigned long> keys;
    };
    // The keys are expected in the order of the text, modifiers first. The case of a letter picks
    // its key symbol: "ctrl+v" ends in XK_v, "Control+Shift+V" in XK_V.
    const Case cases[] = {
        {"ctrl+v", {XK_Control_L, XK_v}},
        {"CTRL+SPACE", {XK_Control_L, XK_space}},  // no key symbol as written: tried in lower case
        {"Control+Shift+V", {XK_Control_L, XK_Shift_L, XK_V}},
        {"shift+Insert", {XK_Shift_L, XK_Insert}},
        {"alt+F4", {XK_Alt_L, XK_F4}},
        {"meta+Return", {XK_Super_L, XK_Return}},
    };
    for (const auto& c : cases) {
        auto keys = parse_key_combo(c.combo);
        ASSERT_TRUE(keys) << c.combo << ": " << keys.error().message;
        EXPECT_EQ(*keys, c.keys) << c.combo;
    }
    // A text that ends in "+" has an empty last key, so its message stops after the blank.
    for (auto [combo, error] : {std::pair{"ctrl+nokey", "unknown key nokey"}, {"ctrl+", "unknown key "}}) {
        auto keys = parse_key_combo(combo);
        ASSERT_FALSE(keys) << combo;
        EXPECT_EQ(keys.error().message, error);
    }
}

TEST(KeyInjection, TypesIntoTheFocusedWindowOfItsOwnConnection) {
    VirtualDisplay x;
    ASSERT_TRUE(x.ready());
    TempDir dir;
    auto typed = dir / "typed.txt";
    auto window = *Process::spawn({.argv = {"/usr/bin/python3", (source_dir() / "tests/speech/text_window.py").string(), typed.string()}});
    // A failed ASSERT returns early, so the window is ended by a destructor. It is declared after
    // the display and the folder and therefore runs before they go.
    struct Stop {
        std::shared_ptr<Process> p;
        ~Stop() {
            p->kill(15);
            if (!p->wait(5s)) p->kill(9);
        }
    } stop{window};
    // XTest keys go to whatever has the focus, so the window has to be visible and active before
    // the first one is sent.
    ASSERT_EQ(run_program({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Harlum test entry", "windowactivate", "--sync"}, 20s)
                  .exit_code, 0);

    EXPECT_TRUE(key_injector().available());
    for (const char* combo : {"shift+h", "i", "shift+1"}) ASSERT_TRUE(key_injector().send_combo(combo)) << combo;
    std::string text;
    // The window writes its file from another process, so the text is polled for about five
    // seconds (100 times 50 ms). After that the comparison shows what did arrive.
    for (int i = 0; i < 100 && text != "Hi!"; ++i) {
        std::this_thread::sleep_for(50ms);
        if (std::filesystem::exists(typed)) text = read_text(typed);
    }
    EXPECT_EQ(text, "Hi!");
}

TEST(KeyInjection, WithoutAnXServer) {
    ScopedEnv env;
    env.set("DISPLAY", ":9999");  // nothing listens there
    EXPECT_FALSE(key_injector().available());
    auto sent = key_injector().send_combo("ctrl+v");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "keystrokes can only be sent in an X11 session");
    EXPECT_EQ(key_injector().send_combo("ctrl+nokey").error().message, "unknown key nokey") << "the text is checked first";
}
