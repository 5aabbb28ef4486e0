#pragma once
// The automation runner: a task that, every scan period, takes the pending files that have
// settled and runs each one's action, one at a time, announcing "automation-done". Actions are
// looked up in the application's registry.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "app/registry.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// Actions are registered by the modules owning them (Registry::automation_action):
//   "transcribe"  a transcript note of the recording, its vault-relative path
//   "convert"     the document read as markdown, written beside it as <stem>.md (a free name)
//   "shrink"      a share-sized copy ("small" target), its path or ""
//   "denoise"     the cleaned audio's path
//   "extract"     tables to CSV, the CSV's path
//   "searchable"  the PDF with a text layer, its path or ""
//   "cutout"      declared unavailable (Registry::unavailable_automation_action): this computer
//                 has no subject cut-outs
// Files an action writes besides the one it reports are recorded with record_own_output, so
// that they start nothing in a watched folder. An action declared unavailable fails with
// "the '<name>' action needs <what it lacks>, which this computer does not have".

// Runs the action on the file. Unknown names fail with "unknown action <name>".
Result<std::string> run_automation_action(App& app, const std::filesystem::path& file, const std::string& action);

// A file the runner or an action wrote: events for it are ignored until someone else changes it.
void record_own_output(App& app, const std::filesystem::path& path);
// Whether the file is one of those, unchanged since it was written (a changed one is forgotten).
bool is_own_output(App& app, const std::filesystem::path& path);

// Whether the runner took the file and it is unchanged since (size and modification time). A
// writer that closes such a file without writing to it has made nothing new to take.
bool is_taken_unchanged(App& app, const std::filesystem::path& path);

// Starts the runner of this application once; later calls do nothing.
void ensure_automation_runner(App& app);
// One scan at `now`: takes the settled entries out of the map and runs them. Tests call it.
void automation_scan(App& app, std::chrono::steady_clock::time_point now);

// The pace of runners started from now on: a scan every 2 s; a file is ready once its size and
// modification time stayed the same for more than 3 s after the writer closed it, or after 60 s
// without any event for writers that keep their file open. Tests shorten them.
struct AutomationTiming {
    std::chrono::milliseconds scan{2000};
    std::chrono::milliseconds settle{3000};
    std::chrono::milliseconds quiet{60000};
};
void set_automation_timing(AutomationTiming timing);
AutomationTiming automation_timing();

}  // namespace harlum
