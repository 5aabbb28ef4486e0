#pragma once
// Events from the core to the windows. Every event goes to every open window, except
// "palette-text", which goes to the "palette" window alone.
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// Names use only ASCII letters and digits, "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// Sends to every window ("palette-text" only to "palette"). A refused name is logged and dropped.
void emit_event(App& app, std::string_view name, const Json& payload);
// Sends to the window with the label alone.
void emit_event_to(App& app, std::string_view label, std::string_view name, const Json& payload);

}  // namespace harlum
