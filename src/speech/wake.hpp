#pragma once
// The wake word: a keyword spotter from the speech engine pack listens to the microphone and a
// detection starts a hands-free dictation.
#include <cstdint>
#include <memory>
#include <string>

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

Result<void> start_wake_listener(App& app);
void stop_wake_listener(App& app);

// Whether one piece of the spotter's output (cut at CR and LF) is a detection. The spotter
// reports on standard error as "<n>:{json}" next to a dump of its options; only a JSON object
// with a non-empty `keyword` counts there. On standard output a plain line naming the keyword
// or the wake phrase counts too, unless it echoes an option.
bool is_wake_detection(std::string_view piece, bool from_stdout);

}  // namespace harlum
