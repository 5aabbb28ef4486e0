#pragma once
// The keystroke that pastes in an application, chosen by its window's WM_CLASS: terminals do not
// paste on Ctrl+V, and some paste only the PRIMARY selection.
#include <string_view>

namespace harlum {

struct PasteKeys {
    std::string_view combo;  // for KeyInjector::send_combo
    bool primary = false;    // the application pastes the PRIMARY selection, so it must hold the text too
};

// For a window whose WM_CLASS holds these instance and class names (either matches, any case);
// an unknown window gets the ordinary Ctrl+V.
PasteKeys paste_keys_for(std::string_view instance, std::string_view wm_class);

}  // namespace harlum
