#pragma once
// The four global shortcuts' settings: one table for the shortcut module, the capabilities the
// page reads and the menu's labels. Their defaults are the settings table's.
#include "app/settings_table.hpp"

namespace harlum {

struct HotkeySetting {
    const char* key;          // the setting
    const char* binding;      // the member of HotkeyBindings
    const char* default_value;
};

// In the order they are registered.
inline constexpr HotkeySetting kHotkeySettings[] = {
    {"hotkey", "dictation", setting_default_text("hotkey")},
    {"hotkey_screen", "screen", setting_default_text("hotkey_screen")},
    {"hotkey_rewrite", "rewrite", setting_default_text("hotkey_rewrite")},
    {"hotkey_grab", "grab", setting_default_text("hotkey_grab")},
};

}  // namespace harlum
