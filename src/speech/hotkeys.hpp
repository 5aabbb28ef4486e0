#pragma once
// The four global shortcuts: registered from the settings, their presses and releases handled,
// and the commands through which the page reads and changes them.
#include <functional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "app/hotkey_settings.hpp"
#include "base/result.hpp"
#include "platform/global_shortcuts.hpp"

namespace harlum {

class App;

// Replaces every registration of the program; the first error, after trying all four. The
// shortcuts that failed are kept for hotkey_failures and announced with "hotkeys-state".
Result<void> register_hotkeys(App& app);
// {failures: [{binding, shortcut, message}]}: the shortcuts the last registration could not set up.
Json hotkey_failures();
// Runs on the main thread for every press and release of a registered shortcut.
void handle_hotkey(App& app, const Shortcut& shortcut, KeyState state);
bool matches_shortcut_setting(App& app, std::string_view key, std::string_view fallback, const Shortcut& shortcut);
// {dictation, screen, rewrite, grab} from the settings with their defaults.
Json hotkey_bindings(App& app);

// The screen and grab shortcuts run what the screen features hand in here (on a task).
using HotkeyAction = std::function<void(App&)>;
void set_hotkey_action(const std::string& name, HotkeyAction action);  // "screen" or "grab"

}  // namespace harlum
