#pragma once
// Synthetic key presses into the window that has the keyboard focus: the paste and copy
// shortcuts. One implementation per display system (X11 with XTest today); callers see only
// this interface.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlum {

// "ctrl+shift+v" as key symbols in press order. Parts are joined by "+"; a part is a modifier
// (ctrl, control, shift, alt, super, meta; any case) or a key symbol name ("v", "Insert",
// "Return"), tried as written, then in lower case.
Result<std::vector<unsigned long>> parse_key_combo(std::string_view combo);

// The top-level window that has the keyboard focus, with its WM_CLASS names (empty when it has none).
struct FocusedWindow {
    unsigned long id = 0;
    std::string instance;
    std::string wm_class;
};

class KeyInjector {
public:
    virtual ~KeyInjector() = default;
    // Whether keystrokes can be sent in this session.
    virtual bool available() = 0;
    // Presses the keys of the combination in order, then releases them in reverse order.
    virtual Result<void> send_combo(std::string_view combo) = 0;
    // The window that keystrokes go to now.
    virtual Result<FocusedWindow> focused_window() = 0;
    // Asks the window manager to raise and focus the window; it may take a moment to happen.
    virtual Result<void> activate_window(unsigned long id) = 0;
};

// The injector of this session; it lives as long as the process.
KeyInjector& key_injector();

}  // namespace harlum
