#pragma once
// The four global shortcuts' settings and their defaults: one table for the shortcut module,
// the capabilities the page reads and the menu's labels.
namespace harlum {

struct HotkeySetting {
    const char* key;          // the setting
    const char* binding;      // the member of HotkeyBindings
    const char* default_value;
};
// In the order they are registered. Alt+Space opens the window menu under GNOME, Xfce and
// openbox and the launcher under KDE Plasma, and those desktops hold their grabs before any
// application starts: the defaults are combinations none of them binds out of the box.
inline constexpr HotkeySetting kHotkeySettings[] = {
    {"hotkey", "dictation", "Ctrl+Alt+Space"},
    {"hotkey_screen", "screen", "Ctrl+Alt+Shift+Space"},
    {"hotkey_rewrite", "rewrite", "Ctrl+Alt+Shift+E"},
    {"hotkey_grab", "grab", "Ctrl+Alt+Shift+T"},
};

}  // namespace harlum
