#pragma once
// The engines' idle watchdog: every 30 s it stops the language-model server and the sidecar
// when each has been idle for more than 120 s. It starts with the first engine and lives until
// the application shuts down, when every engine process it was told about is killed.
#include <chrono>
#include <memory>

namespace harlum {

class App;
class Process;

// Starts the watchdog of this application once; later calls do nothing.
void ensure_engine_watchdog(App& app);
// One pass at `now`: the server first, then the sidecar, each under its own slot lock; a slot
// that is locked (in use) is passed over, never waited for.
void engine_idle_pass(App& app, std::chrono::steady_clock::time_point now, std::chrono::milliseconds idle_limit);
// The pace of watchdogs started from now on (30 s between passes, 120 s idle). Tests shorten it.
void set_engine_idle_timing(std::chrono::milliseconds period, std::chrono::milliseconds idle_limit);

// An engine process to kill when the application shuts down.
void track_engine_process(App& app, const std::shared_ptr<Process>& child);
// Kill signal, then wait for the exit.
void kill_engine_process(Process& child);

}  // namespace harlum
