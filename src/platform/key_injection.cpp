/*
 * Translates a written key combination into X key symbols, one per part in the order given, and
 * fails as a whole at the first part it does not know.
 */
#include "platform/key_injection.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <string>

#include "base/text.hpp"

namespace harlum {

Result<std::vector<unsigned long>> parse_key_combo(std::string_view combo) {
    std::vector<unsigned long> syms;
    for (std::string_view part : text::split(combo, '+')) {
        std::string name(part);
        std::string lower = text::ascii_lower(part);
        // Modifier names map to the left-hand keys. "Ctrl+F5" gives Control_L and F5, which is
        // found as written, since "f5" is no symbol name.
        if (lower == "ctrl" || lower == "control") syms.push_back(XK_Control_L);
        else if (lower == "shift") syms.push_back(XK_Shift_L);
        else if (lower == "alt") syms.push_back(XK_Alt_L);
        else if (lower == "super" || lower == "meta") syms.push_back(XK_Super_L);
        else if (KeySym s = XStringToKeysym(name.c_str()); s != NoSymbol) syms.push_back(s);
        else if (KeySym s2 = XStringToKeysym(lower.c_str()); s2 != NoSymbol) syms.push_back(s2);
        else return fail("unknown key " + name);
    }
    return syms;
}

}  // namespace harlum
