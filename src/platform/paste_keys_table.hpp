/*
 * Data for paste_keys_for, which scans kRows first for the window's class and then for its
 * instance, takes the first row whose name is equal, and falls back to kOrdinary when neither name
 * has one.
 */
#pragma once
// Applications whose paste keystroke is not Ctrl+V, by WM_CLASS name (lower case).
#include <string_view>

namespace harlum::paste_keys_table {

struct Row {
    // Matched whole against an already lower-cased name, so a capital letter here would never
    // match.
    std::string_view name;
    std::string_view combo;
    bool primary;
};

inline constexpr Row kRows[] = {
    {"xterm", "shift+Insert", true},
    {"urxvt", "shift+Insert", true},
    {"rxvt", "shift+Insert", true},
    {"gnome-terminal", "ctrl+shift+v", false},
    {"gnome-terminal-server", "ctrl+shift+v", false},
    {"konsole", "ctrl+shift+v", false},
    {"xfce4-terminal", "ctrl+shift+v", false},
    {"alacritty", "ctrl+shift+v", false},
    {"kitty", "ctrl+shift+v", false},
    {"tilix", "ctrl+shift+v", false},
    {"terminator", "ctrl+shift+v", false},
    {"st", "ctrl+shift+v", false},
    {"st-256color", "ctrl+shift+v", false},
    {"org.wezfurlong.wezterm", "ctrl+shift+v", false},
};

inline constexpr std::string_view kOrdinary = "ctrl+v";

}  // namespace harlum::paste_keys_table
