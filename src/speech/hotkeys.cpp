/*
 * Turns global shortcuts into work. Registration reads the shortcuts from the settings, hands them
 * to the global shortcut facility and keeps the failures for the page. A key event is posted to
 * the main thread and compared with the settings there; it then starts a recording directly, or
 * spawns a task for an action, a rewrite or the dictation finish. The action table and the failure
 * list are shared, each behind its own mutex. Commands that change a shortcut must store it before
 * registering, because registration takes its values from the settings.
 */
#include "speech/hotkeys.hpp"

#include <map>
#include <mutex>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "app/paste.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "speech/dictation.hpp"

namespace harlum {

namespace {

std::mutex g_actions_mutex;

// What the last registration could not set up; the page reads it at start and hears of changes.
std::mutex g_failures_mutex;
// Callers hold g_failures_mutex for as long as they use the reference.
Json& failures() {
    static Json f = Json::array();
    return f;
}
// Created on the first call, so an action can be set before anything else here has run. Callers
// hold g_actions_mutex.
std::map<std::string, HotkeyAction>& actions() {
    static std::map<std::string, HotkeyAction> a;
    return a;
}

// Runs the work as a task of the application; after quit began it is only logged.
void spawn_logged(App& app, const std::string& name, std::function<void()> work) {
    auto started = app.tasks().spawn(name, [work = std::move(work)](std::stop_token) { work(); });
    if (!started) log::debug("dictation", "{}: {}", name, started.error().message);
}

void run_action(App& app, const std::string& name) {
    // Copied out under the lock and run without it, so a long action does not block
    // set_hotkey_action.
    HotkeyAction action;
    {
        std::lock_guard lock(g_actions_mutex);
        if (auto it = actions().find(name); it != actions().end()) action = it->second;
    }
    if (!action) {
        log::info("dictation", "the {} shortcut has nothing to run yet", name);
        return;
    }
    spawn_logged(app, "shortcut " + name, [&app, action] { action(app); });
}

std::string unrecognised(std::string_view value, const Error& reason) {
    return "unrecognised shortcut '" + std::string(value) + "': " + reason.message;
}

Result<std::shared_ptr<SettingsStore>> store_for_shortcuts(App& app) {
    auto store = settings_store(app);
    if (!store) return fail("The shortcuts could not be saved because the settings could not be opened: " + store.error().message);
    return store;
}

}  // namespace

void set_hotkey_action(const std::string& name, HotkeyAction action) {
    std::lock_guard lock(g_actions_mutex);
    actions()[name] = std::move(action);
}

// Drops all earlier registrations and sets up every binding anew. One failure does not stop the
// rest: the page gets the full list, the caller only the first error.
Result<void> register_hotkeys(App& app) {
    auto& facility = GlobalShortcuts::get();
    facility.unregister_all();
    // Set before the first registration, so a shortcut has its handler from the start.
    facility.set_handler([&app](const Shortcut& shortcut, KeyState state) {
        app.shell().post_to_main([&app, shortcut, state] { handle_hotkey(app, shortcut, state); });
    });
    std::optional<Error> first;
    Json failed = Json::array();
    auto note = [&](const HotkeySetting& s, const std::string& value, std::string message) {
        failed.push_back(Json{{"binding", s.binding}, {"shortcut", value}, {"message", message}});
        if (!first) first = Error{std::move(message)};
    };
    for (const auto& s : kHotkeySettings) {
        std::string value = setting_string(app, s.key, s.default_value);
        // "off" leaves the binding without a shortcut and is not a failure.
        if (value == "off") continue;
        auto shortcut = parse_shortcut(value);
        if (!shortcut) {
            note(s, value, unrecognised(value, shortcut.error()));
            continue;
        }
        if (auto r = facility.register_shortcut(*shortcut); !r) {
            log::warn("dictation", "{} '{}': {}", s.key, value, r.error().message);
            note(s, value, "could not register '" + value + "': " + r.error().message);
        }
    }
    {
        // Stored before the event goes out, so a page that asks on hearing it gets the new list.
        // The copy is needed because the event then moves `failed` away.
        std::lock_guard lock(g_failures_mutex);
        failures() = failed;
    }
    emit_event(app, "hotkeys-state", Json{{"failures", std::move(failed)}});
    if (first) return std::unexpected(*first);
    log::info("dictation", "global shortcuts registered");
    return {};
}

// Compares parsed shortcuts, not text, so two spellings of the same shortcut match. A setting that
// does not parse matches nothing.
bool matches_shortcut_setting(App& app, std::string_view key, std::string_view fallback, const Shortcut& shortcut) {
    auto parsed = parse_shortcut(setting_string(app, key, fallback));
    return parsed && *parsed == shortcut;
}

// The indexes rely on the order of kHotkeySettings: dictation, screen, rewrite, grab. If two
// settings hold the same shortcut the first check wins, in the order screen, grab, rewrite. A
// shortcut that matches none of them is taken as the dictation one.
void handle_hotkey(App& app, const Shortcut& shortcut, KeyState state) {
    const auto& screen = kHotkeySettings[1];
    const auto& rewrite = kHotkeySettings[2];
    const auto& grab = kHotkeySettings[3];
    bool pressed = state == KeyState::Pressed;
    if (matches_shortcut_setting(app, screen.key, screen.default_value, shortcut)) {
        // The return below covers the release too; otherwise letting go of this shortcut would go
        // on to the dictation finish.
        if (pressed) run_action(app, "screen");
        return;
    }
    if (matches_shortcut_setting(app, grab.key, grab.default_value, shortcut)) {
        if (pressed) run_action(app, "grab");
        return;
    }
    if (matches_shortcut_setting(app, rewrite.key, rewrite.default_value, shortcut)) {
        if (pressed) spawn_logged(app, "shortcut rewrite", [&app] { rewrite_selection(app); });
        return;
    }
    if (pressed) {
        if (auto r = start_dictation_recording(app); !r) emit_event(app, "dictation-error", Json{{"message", r.error().message}});
    } else {
        // The finish may wait for a microphone that is still starting and then transcribes, so it
        // runs as a task and does not hold up the main thread.
        spawn_logged(app, "dictation finish", [&app] { finish_and_deliver_dictation(app); });
    }
}

namespace {

// Whether the last registration could not set up this binding.
bool binding_failed(std::string_view binding) {
    std::lock_guard lock(g_failures_mutex);
    for (const auto& f : failures())
        if (f.is_object() && f.value("binding", "") == binding) return true;
    return false;
}

}  // namespace

Json hotkey_failures() {
    std::lock_guard lock(g_failures_mutex);
    return Json{{"failures", failures()}};
}

Json hotkey_bindings(App& app) {
    Json out = Json::object();
    for (const auto& s : kHotkeySettings) out[s.binding] = setting_string(app, s.key, s.default_value);
    return out;
}

HARLUM_MODULE(hotkeys) {
    reg.command(make_command("get_hotkey", Mode::Sync, {}, [](App& app) -> Result<std::string> {
        return setting_string(app, kHotkeySettings[0].key, kHotkeySettings[0].default_value);
    }));
    reg.command(make_command("set_hotkey", Mode::Sync, {"shortcut"}, [](App& app, std::string shortcut) -> Result<void> {
        // Checked before anything is stored, so a shortcut that does not parse leaves the setting
        // as it was.
        if (auto parsed = parse_shortcut(shortcut); !parsed) return fail(unrecognised(shortcut, parsed.error()));
        auto store = TRY(store_for_shortcuts(app));
        const auto& dictation = kHotkeySettings[0];
        // Read before the new value replaces it. It is empty when nothing was stored; going back
        // then means erasing the key, so that the default applies again.
        auto previous = store->get(dictation.key);
        TRY_VOID(store->store({{dictation.key, shortcut}}));
        auto registered = register_hotkeys(app);
        // The error may come from another binding. If only the grab shortcut fails, the new
        // dictation shortcut stays stored and the error is still returned.
        if (registered || !binding_failed(dictation.binding)) return registered;
        // A shortcut that cannot be had (another program holds it) is not kept: the one before
        // it stays stored and registered.
        if (previous) (void)store->store({{dictation.key, *previous}});
        else if (store->erase(dictation.key)) store->flush();
        (void)register_hotkeys(app);
        // This is the first attempt's error, even if the old shortcut registered again, so the
        // caller learns why the new one was refused.
        return registered;
    }));
    reg.command(make_command("hotkeys_get", Mode::Sync, {}, [](App& app) -> Result<Json> { return hotkey_bindings(app); }));
    reg.command(make_command("hotkeys_failures", Mode::Sync, {}, [](App&) -> Result<Json> { return hotkey_failures(); }));
    reg.command(make_command("hotkeys_set", Mode::Sync, {"dictation", "screen", "rewrite", "grab"},
                             [](App& app, std::string dictation, std::string screen, std::string rewrite,
                                std::optional<std::string> grab) -> Result<Json> {
                                 auto store = TRY(store_for_shortcuts(app));
                                 std::vector<std::pair<std::string, Json>> values{
                                     {"hotkey", dictation}, {"hotkey_screen", screen}, {"hotkey_rewrite", rewrite}};
                                 // A caller that leaves out `grab` keeps the grab shortcut already
                                 // stored.
                                 if (grab) values.emplace_back("hotkey_grab", *grab);
                                 TRY_VOID(store->store(values));
                                 TRY_VOID(register_hotkeys(app));
                                 return hotkey_bindings(app);
                             }));
    reg.setup_step(SetupStep::Hotkeys, [](App& app) { return register_hotkeys(app); });
    reg.on_quit("hotkeys", [](App&) {
        // The handler refers to the application, so it is removed before the facility closes.
        GlobalShortcuts::get().set_handler(nullptr);
        GlobalShortcuts::get().close();
    });
}

}  // namespace harlum
