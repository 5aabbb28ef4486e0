#pragma once
// The four global shortcuts: registered from the settings, their presses and releases handled,
// and the commands through which the page reads and changes them.
#include <functional>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "platform/global_shortcuts.hpp"

namespace harlum {

class App;

struct HotkeySetting {
    const char* key;          // the setting
    const char* binding;      // the member of HotkeyBindings
    const char* default_value;
};
// In the order they are registered.
inline constexpr HotkeySetting kHotkeySettings[] = {
    {"hotkey", "dictation", "Alt+Space"},
    {"hotkey_screen", "screen", "Alt+Shift+Space"},
    {"hotkey_rewrite", "rewrite", "Alt+Shift+R"},
    {"hotkey_grab", "grab", "Alt+Shift+T"},
};

// Replaces every registration of the program; the first error, after trying all four.
Result<void> register_hotkeys(App& app);
// Runs on the main thread for every press and release of a registered shortcut.
void handle_hotkey(App& app, const Shortcut& shortcut, KeyState state);
bool matches_shortcut_setting(App& app, std::string_view key, std::string_view fallback, const Shortcut& shortcut);
// {dictation, screen, rewrite, grab} from the settings with their defaults.
Json hotkey_bindings(App& app);

// The screen and grab shortcuts run what the screen features hand in here (on a task).
using HotkeyAction = std::function<void(App&)>;
void set_hotkey_action(const std::string& name, HotkeyAction action);  // "screen" or "grab"

}  // namespace harlum
