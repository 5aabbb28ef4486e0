#include "app/events.hpp"

#include "app/app.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

namespace harlum {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void emit_event(App& app, std::string_view name, const Json& payload) {
    if (name == "palette-text") return emit_event_to(app, "palette", name, payload);
    if (!valid_event_name(name)) {
        log::warn("events", "refused an event with the name {:?}", std::string(name));
        return;
    }
    app.shell().emit_all(name, dump(payload));
}

void emit_event_to(App& app, std::string_view label, std::string_view name, const Json& payload) {
    if (!valid_event_name(name)) {
        log::warn("events", "refused an event with the name {:?}", std::string(name));
        return;
    }
    app.shell().emit_to(label, name, dump(payload));
}

}  // namespace harlum
