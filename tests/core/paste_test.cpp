/*
 * Checks how text reaches the palette window after palette_show, and that the selection commands
 * answer with an error when there is no display.
 */
#include <gtest/gtest.h>

#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

TEST(Paste, PaletteGetsTheTextAloneAfterItOpens) {
    TestApp t;
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.call("palette_show", Json{{"text", "some words"}}));
    EXPECT_TRUE(t.shell().window_exists("palette"));
    auto text = t.wait_event("palette-text", 5s);
    ASSERT_TRUE(text);
    // The clock starts before the call, so a slow machine can only lengthen the measured time; the
    // upper bound is the 5 s wait above.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 350ms);
    EXPECT_EQ(text->window, "palette") << "sent to the palette window only";
    EXPECT_EQ(text->payload, (Json{{"text", "some words"}}));
    ASSERT_TRUE(t.call("palette_show", Json{{"text", "again"}})) << "a second show re-uses the window";
    // Matches on the payload as well as the name, because the first show's palette-text event
    // could otherwise end the wait at once.
    auto again = [&] {
        for (const auto& e : t.events())
            if (e.name == "palette-text" && e.payload == Json{{"text", "again"}}) return true;
        return false;
    };
    t.shell().run_until(again, std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(again());
}

TEST(Paste, WithoutADisplayTheClipboardErrorIsTheAnswer) {
    TestApp t;
    auto replaced = t.call("selection_replace", Json{{"text", "x"}});
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "the clipboard is not available without a display");
    auto captured = t.call("selection_capture");
    ASSERT_FALSE(captured);
    EXPECT_EQ(captured.error().message, "keystrokes cannot be sent without a display");
}
