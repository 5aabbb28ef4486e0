#pragma once
// Events from the core to the windows. Every event goes to every open window, except
// "palette-text", which goes to the "palette" window alone.
#include <array>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// Names use only ASCII letters and digits, "-", "/", ":" and "_".
constexpr bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Every event the core sends, sorted. The page types each one's payload against this list
// (`harlum-call --describe` prints it), so a feature that sends a new event adds its name here.
inline constexpr std::array<std::string_view, 29> kEventNames = {
    "automation-done", "call-detected", "call-ended", "captions", "captions-level", "captions-state",
    "chat-done", "chat-token", "dictation-error", "dictation-result", "dictation-state", "document-progress", "engine-state",
    "hotkeys-state", "meeting-event", "meeting-state", "pack-progress", "palette-text",
    "screen-captured", "screenrec-event", "screenrec-state", "settings-error", "sidecar-event",
    "transcribe-progress", "tray-action", "tts-done", "tts-part", "wake-detected", "wake-state",
};

namespace detail {
consteval bool event_table_ok() {
    for (size_t i = 0; i < kEventNames.size(); ++i) {
        if (!valid_event_name(kEventNames[i])) return false;
        if (i > 0 && !(kEventNames[i - 1] < kEventNames[i])) return false;
    }
    return true;
}
static_assert(event_table_ok(), "event names must be valid, sorted and unique");
}  // namespace detail

// An event name from kEventNames, checked where it is written: a name missing from the list
// does not compile.
class EventName {
public:
    consteval EventName(const char* name) : name_(name) {
        bool known = false;
        for (auto n : kEventNames) known = known || n == name_;
        if (!known) throw "not an event of the core: add the name to kEventNames in app/events.hpp";
    }
    constexpr std::string_view view() const { return name_; }

private:
    std::string_view name_;
};

// Sends to every window ("palette-text" only to "palette").
void emit_event(App& app, EventName name, const Json& payload);
// Sends to the window with the label alone.
void emit_event_to(App& app, std::string_view label, EventName name, const Json& payload);

}  // namespace harlum
