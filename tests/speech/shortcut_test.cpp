/*
 * Checks how a shortcut written as text is turned into a modifier mask and an X11 keysym, and back
 * into one canonical spelling. Accepted texts are compared on all three results, refused ones on
 * the exact error message. Parsing needs no display, so the cases are plain tables.
 */
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/shortcut.hpp"

using namespace harlum;

TEST(ShortcutParser, AcceptedTexts) {
    struct Case {
        const char* text;
        unsigned mods;
        unsigned long keysym;
        const char* canonical;
    };
    // The canonical text has a fixed modifier order, Control, Alt, Shift, whatever order was
    // typed. Letters are shown in upper case but keep the lower-case keysym: "alt+shift+t" gives
    // XK_t and "Alt+Shift+T".
    const Case cases[] = {
        {"Alt+Space", kModAlt, XK_space, "Alt+Space"},
        {"Alt+Shift+R", kModAlt | kModShift, XK_r, "Alt+Shift+R"},
        {"alt+shift+t", kModAlt | kModShift, XK_t, "Alt+Shift+T"},
        {"CommandOrControl+Shift+K", kModControl | kModShift, XK_k, "Control+Shift+K"},
        {"Shift+Alt+Space", kModAlt | kModShift, XK_space, "Alt+Shift+Space"},
        {"Ctrl + Alt + F12", kModControl | kModAlt, XK_F12, "Control+Alt+F12"},
        {"Super+Enter", kModSuper, XK_Return, "Super+Enter"},
        {"Control+KeyQ", kModControl, XK_q, "Control+Q"},
        {"Alt+Digit5", kModAlt, XK_5, "Alt+5"},
        {"Alt+Plus", kModAlt, XK_plus, "Alt+Plus"},
        {"Alt+ArrowUp", kModAlt, XK_Up, "Alt+Up"},
        {"F9", 0, XK_F9, "F9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parse_shortcut(c.text);
        // Stops before the dereferences below, which need a parsed value.
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(s->modifiers, c.mods);
        EXPECT_EQ(s->keysym, c.keysym);
        EXPECT_EQ(s->text(), c.canonical);
    }
    EXPECT_EQ(*parse_shortcut("Alt+Shift+R"), *parse_shortcut("shift+ALT+r")) << "equality ignores order and case";
    EXPECT_FALSE(*parse_shortcut("Alt+R") == *parse_shortcut("Alt+Shift+R"));
}

TEST(ShortcutParser, RefusedTexts) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // Modifiers alone are refused, and so is a second key; the message quotes the offending parts
    // as they were typed.
    const Case cases[] = {
        {"off", "unknown key 'off'"},
        {"", "the shortcut is empty"},
        {"  ", "the shortcut is empty"},
        {"Alt+", "the shortcut has an empty part (write the + key as Plus)"},
        {"Alt+Shift", "the shortcut has no key, only modifiers"},
        {"Alt+A+B", "more than one key: 'A' and 'B'"},
        {"Hyper+A", "unknown key 'Hyper'"},
        {"Alt+F25", "unknown key 'F25'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = parse_shortcut(c.text);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.reason);
    }
}
