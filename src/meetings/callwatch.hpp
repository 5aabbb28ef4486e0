#pragma once
// The call watcher: notices when a known call application starts running and, by the setting
// "meeting_autostart", tells the user a meeting can be recorded ("ask") or starts the recording
// itself ("auto"); "off" (or unset) looks at nothing.
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "meetings/meeting.hpp"

namespace harlum {

class App;

struct CallApp {
    std::string_view process;  // the process name as the system lists it
    std::string_view display;
};

// The known call applications, searched in this order.
const std::vector<CallApp>& call_app_table();

// The display name of the first listed process (in list order) that is a known call application.
// A process name may be a path: its last component counts. Linux cuts process names to 15
// bytes, so a longer name in the table is compared by its first 15 bytes.
std::optional<std::string> match_call_app(const std::vector<std::string>& process_names);

// The names of the running processes, by process id.
std::vector<std::string> running_process_names();

std::optional<std::string> detect_call_app();

struct CallWatchOptions {
    std::chrono::milliseconds period = std::chrono::seconds(5);
    RecorderLaunch launch;  // how an automatic start runs the recorder
};

// The watcher's loop; returns when the stop is requested.
void watch_calls(App& app, std::stop_token stop, const CallWatchOptions& options = {});

}  // namespace harlum
