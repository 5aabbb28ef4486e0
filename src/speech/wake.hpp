#pragma once
// The wake word: a keyword spotter from the speech engine pack listens to the microphone and a
// detection starts a hands-free dictation.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/slot.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
class Process;

// The running spotter; dropping it kills the process.
struct WakeListener {
    std::shared_ptr<Process> process;
    std::uint64_t generation = 0;
    ~WakeListener();
};

// The application's spotter, and the number of its latest start: a reader of an older one
// stands down.
struct WakeState {
    Slot<std::shared_ptr<WakeListener>> listener;
    std::atomic<std::uint64_t> generation{0};
};
WakeState& wake_state(App& app);

Result<void> start_wake_listener(App& app);
void stop_wake_listener(App& app);

// Whether one piece of the spotter's output (cut at CR and LF) is a detection. The spotter
// reports on standard error as "<n>:{json}" next to a dump of its options; only a JSON object
// with a non-empty `keyword` counts there. On standard output a plain line naming the keyword
// or the wake phrase counts too, unless it echoes an option.
bool is_wake_detection(std::string_view piece, bool from_stdout);

}  // namespace harlum
