/*
 * Turns events into shell calls with the payload written out as JSON text; "palette-text" is
 * redirected to its one window before the broadcast.
 */
#include "app/events.hpp"

#include "app/app.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace harlum {

void emit_event(App& app, EventName name, const Json& payload) {
    if (name.view() == "palette-text") return emit_event_to(app, "palette", name, payload);
    app.shell().emit_all(name.view(), dump(payload));
}

void emit_event_to(App& app, std::string_view label, EventName name, const Json& payload) {
    app.shell().emit_to(label, name.view(), dump(payload));
}

}  // namespace harlum
