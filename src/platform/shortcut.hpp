#pragma once
// Shortcut texts ("Alt+Space", "CommandOrControl+Shift+R"): modifiers and one key joined by "+".
// Parsing needs no display; the X11 layer turns the key into a key code when it grabs it.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

enum ShortcutModifier : unsigned {
    kModControl = 1u << 0,
    kModAlt = 1u << 1,
    kModShift = 1u << 2,
    kModSuper = 1u << 3,
};

struct Shortcut {
    unsigned modifiers = 0;
    unsigned long keysym = 0;  // the X11 key symbol of the key
    std::string key;           // the key's canonical name ("Space", "R", "F5")

    // Same modifiers and key.
    bool operator==(const Shortcut& other) const { return modifiers == other.modifiers && keysym == other.keysym; }
    // "Control+Alt+Shift+Super+<key>", the modifiers that are set.
    std::string text() const;
};

// The error is the reason alone ("unknown key 'off'"); callers put the shortcut text before it.
Result<Shortcut> parse_shortcut(std::string_view text);

}  // namespace harlum
