/*
 * Moves text between this program and whichever application has the focus, using the clipboard as
 * the carrier and simulated keystrokes as the trigger. Copying sends a keystroke and then reads
 * the clipboard; pasting fills the clipboard and then sends one. Neither gets an acknowledgement
 * from the other application, so fixed pauses separate the steps, and the calling thread sleeps
 * through them. The commands at the end combine these two with the palette window, which is found
 * by its label "palette".
 */
#include "app/paste.hpp"

#include <chrono>
#include <thread>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "app/registry.hpp"
#include "app/tray.hpp"

namespace harlum {

namespace {

using namespace std::chrono_literals;

// The refocus wait is bounded by polls times interval: 20 × 50 ms, about one second.
constexpr auto kBeforePaste = 80ms;
constexpr auto kRefocusPoll = 50ms;
constexpr int kRefocusPolls = 20;
constexpr auto kAfterCopy = 180ms;
constexpr auto kAfterHidingPalette = 120ms;
constexpr auto kBeforePaletteText = 350ms;

WindowSpec palette_spec() {
    WindowSpec spec;
    spec.label = "palette";
    spec.title = "Rewrite";
    spec.url = "index.html";
    spec.width = 600;
    spec.height = 460;
    spec.center = true;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    return spec;
}

}  // namespace

// An error means the clipboard could not be written. Later obstacles give false instead, because
// the text is on the clipboard by then and can still be pasted by hand.
Result<bool> paste_text(App& app, const std::string& text, const std::optional<FocusTarget>& target) {
    Shell& shell = app.shell();
    TRY_VOID(shell.clipboard_write_text(text));
    auto focused = shell.focused_window();
    if (target && focused && focused->own && !target->own && focused->id != target->id) {
        if (auto r = shell.focus_window(target->id); !r) log::debug("", "the window could not be focused: {}", r.error().message);
        // The window manager moves the focus in its own time.
        for (int i = 0; i < kRefocusPolls && focused && focused->own; ++i) {
            std::this_thread::sleep_for(kRefocusPoll);
            focused = shell.focused_window();
        }
    }
    // Reached with our own window focused when the target never took the focus, or when the target
    // is itself one of ours. Without a target this check is skipped and the keystroke goes to
    // whatever has the focus.
    if (target && focused && focused->own) {
        log::info("", "the text was not pasted: this program's own window has the focus");
        return false;
    }
    // When the focused window is unknown, the defaults of FocusTarget supply the key combination.
    FocusTarget keys = focused ? *focused : FocusTarget{};
    if (keys.paste_primary)
        if (auto r = shell.primary_write_text(text); !r) log::debug("", "the primary selection was not set: {}", r.error().message);
    std::this_thread::sleep_for(kBeforePaste);
    if (auto r = shell.send_key_combo(keys.paste_combo); !r) {
        log::warn("", "paste keystroke not sent: {}", r.error().message);
        return false;
    }
    return true;
}

// The clipboard is read before the keystroke, since a successful copy replaces its content. That
// earlier text is returned only if the clipboard is empty or unreadable afterwards; an unreadable
// clipboard beforehand counts as empty text.
Result<std::string> copy_selection(App& app) {
    auto saved = app.shell().clipboard_read_text();
    std::string before = saved ? *saved : std::string();
    TRY_VOID(app.shell().send_key_combo("ctrl+c"));
    std::this_thread::sleep_for(kAfterCopy);
    auto after = app.shell().clipboard_read_text();
    if (after && !after->empty()) return *after;
    return before;
}

// The delayed task owns a copy of the text because it runs after this function has returned,
// whereas `app` is held by reference and must still exist then.
Result<void> show_palette_window(App& app, const std::string& text) {
    Shell& shell = app.shell();
    if (shell.window_exists("palette")) {
        // A page made earlier has the text before its window shows, so the first frame holds it.
        emit_event(app, "palette-text", Json{{"text", text}});
        (void)shell.show_window("palette");
        return {};
    }
    TRY_VOID(shell.open_window(palette_spec()));
    if (shell.window_exists("palette")) (void)shell.show_window("palette");
    (void)app.tasks().spawn_after("palette text", kBeforePaletteText,
                                  [&app, text](std::stop_token) { emit_event(app, "palette-text", Json{{"text", text}}); });
    return {};
}

void prepare_palette_window(App& app) {
    Shell& shell = app.shell();
    if (shell.window_exists("palette")) return;
    WindowSpec spec = palette_spec();
    spec.visible = false;
    if (auto r = shell.open_window(spec); !r) log::debug("", "the rewrite palette could not be prepared: {}", r.error().message);
}

void rewrite_selection(App& app) {
    auto text = copy_selection(app);
    if (auto r = show_palette_window(app, text ? *text : std::string()); !r)
        log::debug("", "the rewrite palette could not be shown: {}", r.error().message);
}

HARLUM_MODULE(paste) {
    reg.tray_action("rewrite", rewrite_selection);
    reg.command(make_command("selection_capture", Mode::Async, {}, [](App& app) { return copy_selection(app); }));
    reg.command(make_command("selection_replace", Mode::Async, {"text"}, [](App& app, std::string text) -> Result<bool> {
        // No target is passed below, so the palette has to give up the focus first; the pause lets
        // that happen before the keystroke is sent.
        if (app.shell().window_exists("palette")) (void)app.shell().hide_window("palette");
        std::this_thread::sleep_for(kAfterHidingPalette);
        return paste_text(app, text);
    }));
    reg.command(make_command("palette_show", Mode::Async, {"text"}, [](App& app, std::optional<std::string> text) -> Result<void> {
        // Only an absent text triggers a copy; an empty one is shown as it is.
        if (!text) {
            auto copied = copy_selection(app);
            text = copied ? *copied : std::string();
        }
        return show_palette_window(app, *text);
    }));
}

}  // namespace harlum
