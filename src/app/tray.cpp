/*
 * Builds the menu-bar menu and turns each click into work. The setup step hands the shell the item
 * list and a callback; the callback passes the clicked id to the dispatcher, which shows a view,
 * runs a registered action at once, or starts a task when the action may wait. Recording state is
 * not kept here: the probes are asked each time the recording item's text is set.
 */
#include "app/tray.hpp"

#include <map>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/hotkey_settings.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "app/registry.hpp"

namespace harlum {

namespace {

// Runs the action a feature registered under the name (an application made without that feature,
// as in a test, has none to run).
void run_action(App& app, std::string_view name) {
    if (const TrayAction* action = app.tray_action(name); action && *action) (*action)(app);
}

// Items that bring the main window forward and let its page show a view.
const std::map<std::string, std::string, std::less<>> kViewOfItem = {
    {"note", "notes"}, {"daily", "notes"}, {"meeting", "studio"}, {"screenrec", "studio"}, {"captions", "live"},
};

void stop_recordings(App& app) {
    // Both probes are read before either stop runs, so stopping the screen recording cannot change
    // whether the meeting is stopped too.
    bool meeting = app.is_recording("meeting");
    bool screen = app.is_recording("screen");
    if (screen) run_action(app, "stop_screen_recording");
    if (meeting) run_action(app, "stop_meeting_recording");
    // Comes after the stops, which wait for their recordings to end, so the probes now give the
    // settled state.
    update_tray_recording_item(app);
    focus_main_window(app);
}

// Runs the work as a task of the application; after quit began it is only logged.
void spawn_logged(App& app, std::string name, std::function<void()> work) {
    auto started = app.tasks().spawn(name, [work = std::move(work)](std::stop_token) { work(); });
    if (!started) log::debug("tray", "{}: {}", name, started.error().message);
}

}  // namespace

// Each id here must match a case in handle_tray_menu or a key of kViewOfItem; a click on an
// unmatched id does nothing.
std::vector<TrayItem> tray_menu_items() {
    return {
        {"dictate", "Dictate now", kHotkeySettings[0].default_value},
        {"screen", "Ask about the screen"},
        {"rewrite", "Rewrite the selection"},
        {"note", "New note", "", true, true},
        {"daily", "Today's note"},
        {"captions", "Live captions", "", true, true},
        {"meeting", "Record a meeting"},
        {"screenrec", "Record the screen"},
        {"stoprec", "Nothing is recording", "", false},
        {"open", "Open Harlum", "", true, true},
        {"vault", "Open vault folder"},
        {"quit", "Quit Harlum", "", true, true},
    };
}

void focus_main_window(App& app) {
    if (!app.shell().window_exists("main")) return;
    // A failure is only logged, so a caller such as a view item still goes on to emit its event.
    if (auto r = app.shell().show_window("main"); !r) log::debug("tray", "could not show the main window: {}", r.error().message);
}

void handle_tray_menu(App& app, std::string_view id) {
    if (id == "open") return focus_main_window(app);
    if (auto it = kViewOfItem.find(id); it != kViewOfItem.end()) {
        focus_main_window(app);
        emit_event(app, "tray-action", Json{{"action", std::string(id)}, {"view", it->second}});
        return;
    }
    if (id == "dictate" || id == "vault") return run_action(app, id);
    if (id == "screen" || id == "rewrite") {
        // The task can outlive this call, and with it the text behind id, so it captures its own
        // copy.
        std::string name(id);
        spawn_logged(app, "menu item " + name, [&app, name] { run_action(app, name); });
        return;
    }
    if (id == "stoprec") {
        spawn_logged(app, "menu item stoprec", [&app] { stop_recordings(app); });
        return;
    }
    if (id == "quit") {
        app.shutdown();
        app.shell().quit();
    }
}

std::optional<std::string> recording_item_text(bool meeting, bool screen) {
    // Tested first, since either single check below would also match and leave one recording
    // unnamed.
    if (meeting && screen) return "Stop recording (meeting and screen)";
    if (meeting) return "Stop recording the meeting";
    if (screen) return "Stop recording the screen";
    return std::nullopt;
}

void update_tray_recording_item(App& app) {
    bool meeting = app.is_recording("meeting");
    bool screen = app.is_recording("screen");
    app.shell().set_recording_status(recording_item_text(meeting, screen));
}

HARLUM_MODULE(tray) {
    reg.setup_step(SetupStep::TrayMenu, [](App& app) -> Result<void> {
        // The callback keeps a reference to app, which must therefore outlive the tray.
        return app.shell().create_tray(tray_menu_items(), [&app](const std::string& id) { handle_tray_menu(app, id); });
    });
}

}  // namespace harlum
