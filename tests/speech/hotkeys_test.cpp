/*
 * Drives the global shortcuts end to end: bindings are stored as settings, register_hotkeys claims
 * them from the X server, and simulated key presses come back as actions or events. Tests that
 * need X start a VirtualDisplay before the TestApp, and some open a second X connection that holds
 * a key to provoke a conflict. Hotkey actions and GlobalShortcuts are reached through free
 * functions and get() rather than through the TestApp, so tests that change them put them back by
 * hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/settings.hpp"
#include "speech/dictation.hpp"
#include "speech/hotkeys.hpp"
#include "support/desktop.hpp"

// Last: Xlib's macros (None, Bool) would break the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None
#undef Bool

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Writes straight to the settings store, without the checks a command may make. A test that needs
// the new key to work calls register_hotkeys afterwards. The store is dereferenced unchecked, so
// it must be possible to open it.
void put(TestApp& t, const std::string& key, Json value) { set_setting(**settings_store(t.app()), key, std::move(value)); }

}  // namespace

TEST(Hotkeys, BindingsDefaultsAndOff) {
    VirtualDisplay x(false);
    ASSERT_TRUE(x.ready());
    TestApp t;
    EXPECT_EQ(*t.call("hotkeys_get"), Json::parse(R"({"dictation":"Ctrl+Alt+Space","screen":"Ctrl+Alt+Shift+Space","rewrite":"Ctrl+Alt+Shift+E","grab":"Ctrl+Alt+Shift+T"})"));
    // Empty and "off" differ: an empty setting falls back to the default shortcut, while "off"
    // leaves the binding without one and is reported as "off".
    put(t, "hotkey", "");
    put(t, "hotkey_grab", "off");
    EXPECT_EQ(*t.call("get_hotkey"), "Ctrl+Alt+Space") << "an empty setting means the default";
    // The answer keeps the spelling it was given: "Control+Alt+D" does not turn into "Ctrl+Alt+D".
    auto set = t.call("hotkeys_set", Json{{"dictation", "Control+Alt+D"}, {"screen", "off"}, {"rewrite", "Alt+Shift+R"}});
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_EQ(*set, Json::parse(R"({"dictation":"Control+Alt+D","screen":"off","rewrite":"Alt+Shift+R","grab":"off"})"))
        << "grab keeps its value when it is not given";
    EXPECT_TRUE(t.call("set_hotkey", Json{{"shortcut", "Alt+Space"}}));
    EXPECT_EQ(*t.call("get_hotkey"), "Alt+Space");
}

TEST(Hotkeys, RefusedShortcuts) {
    VirtualDisplay x(false);
    ASSERT_TRUE(x.ready());
    TestApp t;
    auto bad = t.call("set_hotkey", Json{{"shortcut", "Alt+Bogus"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "unrecognised shortcut 'Alt+Bogus': unknown key 'Bogus'");
    EXPECT_FALSE(setting_value(t.app(), "hotkey")) << "nothing is stored";
    // Only hotkeys_set takes "off" as a value. Here it is parsed as a shortcut, and no key has
    // that name.
    auto off = t.call("set_hotkey", Json{{"shortcut", "off"}});
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().message, "unrecognised shortcut 'off': unknown key 'off'");

    // The error comes after the store, so unlike with set_hotkey a failed call does not mean the
    // settings are unchanged.
    auto stored = t.call("hotkeys_set", Json{{"dictation", "Alt+Bogus"}, {"screen", "Alt+Shift+Space"}, {"rewrite", "Alt+Shift+R"}});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message, "unrecognised shortcut 'Alt+Bogus': unknown key 'Bogus'");
    EXPECT_EQ(*t.call("get_hotkey"), "Alt+Bogus") << "hotkeys_set stores unchecked";

    // Combinations are compared after parsing, so a difference in case still counts as the same
    // keys. The later row is the one refused, and the message quotes it as typed.
    auto twice = t.call("hotkeys_set", Json{{"dictation", "Alt+Shift+R"}, {"screen", "Alt+Shift+Space"}, {"rewrite", "alt+shift+r"}});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message, "could not register 'alt+shift+r': another Harlum shortcut already uses this key combination");
    auto r = *parse_shortcut("Alt+Shift+R");
    EXPECT_TRUE(matches_shortcut_setting(t.app(), "hotkey_rewrite", "x", r)) << "presses go to the first matching row";
}

TEST(Hotkeys, AKeyAnotherClientHoldsIsReportedAndTheOthersStillFire) {
    VirtualDisplay x(false);
    ASSERT_TRUE(x.ready());
    // As a window manager does: the default dictation key is grabbed before the program starts.
    Display* other = XOpenDisplay(x.display().c_str());
    ASSERT_NE(other, nullptr);
    // An X server lets one client at a time grab a given key and modifier combination on a window,
    // so the program's own grab of Ctrl+Alt+Space must fail.
    XGrabKey(other, XKeysymToKeycode(other, XK_space), ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    // Xlib buffers requests. Without this round trip the grab might reach the server after the
    // program's own, and the conflict would not happen.
    XSync(other, False);
    TestApp t;
    std::atomic<int> grabs = 0;
    // The action holds a reference to the local counter, so it has to be removed before this test
    // returns.
    set_hotkey_action("grab", [&grabs](App&) { ++grabs; });
    // An error here does not mean that nothing was registered: the remaining bindings are still
    // claimed, as the key press below shows.
    auto r = register_hotkeys(t.app());
    ASSERT_FALSE(r);
    const std::string taken = "could not register 'Ctrl+Alt+Space': another application already uses this key combination";
    EXPECT_EQ(r.error().message, taken);
    Json failures = Json::parse(R"({"failures":[{"binding":"dictation","shortcut":"Ctrl+Alt+Space","message":""}]})");
    failures["failures"][0]["message"] = taken;
    EXPECT_EQ(*t.call("hotkeys_failures"), failures);
    // The event carries the same payload as the hotkeys_failures command, so a page can rely on
    // either one.
    auto state = t.wait_event("hotkeys-state", 5s);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->payload, failures);
    EXPECT_EQ(*t.call("hotkeys_get"), Json::parse(R"({"dictation":"Ctrl+Alt+Space","screen":"Ctrl+Alt+Shift+Space","rewrite":"Ctrl+Alt+Shift+E","grab":"Ctrl+Alt+Shift+T"})"))
        << "the bindings answer is the same as ever";

    ASSERT_EQ(run_program({"xdotool", "key", "ctrl+alt+shift+t"}).exit_code, 0);
    t.shell().run_until([&] { return grabs > 0; }, std::chrono::steady_clock::now() + 5s);
    EXPECT_GT(grabs, 0) << "another shortcut still fires";
    set_hotkey_action("grab", nullptr);

    // The user picks a free key: the failure is gone and the page hears so.
    put(t, "hotkey", "Ctrl+Alt+D");
    ASSERT_TRUE(register_hotkeys(t.app()));
    EXPECT_EQ(*t.call("hotkeys_failures"), Json::parse(R"({"failures":[]})"));
    XCloseDisplay(other);
    // These grabs do not belong to t, so they are released here while the virtual display is still
    // running.
    GlobalShortcuts::get().unregister_all();
}

TEST(Hotkeys, WaylandWithoutX11) {
    ScopedEnv env;
    // DISPLAY has to go as well as WAYLAND_DISPLAY being set, because an X display offered inside
    // a Wayland session would still be tried.
    env.unset("DISPLAY");
    env.set("WAYLAND_DISPLAY", "wayland-0");
    TestApp t;
    auto r = register_hotkeys(t.app());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "could not register 'Ctrl+Alt+Space': global shortcuts need an X11 session, and this Wayland session offers no X11 display");
    EXPECT_TRUE(t.call("hotkeys_get")) << "the rest of the program goes on";
}

TEST(Hotkeys, HeldShortcutRecordsUntilReleased) {
    VirtualDisplay x(false);
    ASSERT_TRUE(x.ready());
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.ready());
    TestApp t;
    ASSERT_TRUE(register_hotkeys(t.app()));
    ASSERT_EQ(run_program({"xdotool", "keydown", "ctrl+alt+space"}).exit_code, 0);
    auto started = t.wait_event("dictation-state", 10s);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->payload["recording"], true);
    // The condition is never true, so this handles events for the full 1.5 seconds, long enough
    // for key repeats to arrive.
    t.shell().run_until([] { return false; }, std::chrono::steady_clock::now() + 1500ms);  // held: key repeats
    ASSERT_EQ(run_program({"xdotool", "keyup", "ctrl+alt+space"}).exit_code, 0);
    // Either outcome will do: what matters is that releasing the key ends the recording, not what
    // was recognised.
    bool finished = !wait_any_event(t, {"dictation-result", "dictation-error"}, 30s).empty();
    ASSERT_TRUE(finished);
    int presses = 0;
    // The list still includes the event already waited for above, so one press adds up to 1. The
    // name is tested first, so the payload is read only for dictation-state events.
    for (const auto& e : t.events()) presses += e.name == "dictation-state" && e.payload["recording"] == true;
    EXPECT_EQ(presses, 1) << "a held key gives one press";
    EXPECT_FALSE(is_dictating(t.app()));
}

TEST(Hotkeys, ShortcutsAreNotSavedSilentlyWithoutSettings) {
    // A user without a home folder: the settings store cannot be opened.
    auto out = run_program({"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "env", "-u", "HOME", "-u", "XDG_CONFIG_HOME",
                            (build_dir() / "harlum-call").string(), "hotkeys_set",
                            R"({"dictation":"Alt+Space","screen":"off","rewrite":"off","grab":"off"})"});
    EXPECT_NE(out.out.find(R"({"error":"The shortcuts could not be saved because the settings could not be opened)"), std::string::npos)
        << out.out << out.err;
    out = run_program({"setpriv", "--reuid=54321", "--regid=54321", "--clear-groups", "env", "-u", "HOME", "-u", "XDG_CONFIG_HOME",
                       (build_dir() / "harlum-call").string(), "set_hotkey", R"({"shortcut":"Alt+Space"})"});
    EXPECT_NE(out.out.find(R"({"error":"The shortcuts could not be saved)"), std::string::npos) << out.out << out.err;
}

TEST(Hotkeys, AShortcutAnotherClientHoldsIsNotKept) {
    VirtualDisplay x(false);
    ASSERT_TRUE(x.ready());
    Display* other = XOpenDisplay(x.display().c_str());
    ASSERT_NE(other, nullptr);
    XGrabKey(other, XKeysymToKeycode(other, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    TestApp t;
    // The first round has a stored shortcut to go back to, the second has none and relies on the
    // default.
    for (std::optional<std::string> before : {std::optional<std::string>("Ctrl+Alt+D"), std::optional<std::string>()}) {
        if (before) put(t, "hotkey", *before);
        else (*settings_store(t.app()))->erase("hotkey");
        // Claims the earlier shortcut first, so that the refused change has a working key to
        // restore.
        ASSERT_TRUE(register_hotkeys(t.app()));
        auto taken = t.call("set_hotkey", Json{{"shortcut", "Ctrl+Alt+J"}});
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error().message, "could not register 'Ctrl+Alt+J': another application already uses this key combination");
        // The setting must return to its exact earlier state. In the second round it stays absent,
        // and the default is not written in its place, though get_hotkey still answers
        // Ctrl+Alt+Space.
        EXPECT_EQ(setting_value(t.app(), "hotkey"), before ? std::optional<Json>(*before) : std::nullopt);
        EXPECT_EQ(*t.call("get_hotkey"), before.value_or("Ctrl+Alt+Space"));
        EXPECT_EQ(*t.call("hotkeys_failures"), Json::parse(R"({"failures":[]})")) << "the shortcut before it works again";
    }
    XCloseDisplay(other);
    GlobalShortcuts::get().unregister_all();
}
