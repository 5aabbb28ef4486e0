#pragma once
// The folder watcher: one inotify instance on a thread of the application's task group, one
// non-recursive watch per enabled rule's folder. Each event for a file that a rule takes makes
// or refreshes that file's entry in the map of pending files, which the runner drains.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "app/slot.hpp"

namespace harlum {

class App;

struct PendingFile {
    // When the entry was made or its size or modification time last changed.
    std::chrono::steady_clock::time_point seen_at;
    std::uint64_t size = 0;  // 0 when it cannot be read
    std::string action;
    std::timespec mtime{};
    // The writer has finished: the file was closed after writing or moved into place. A file
    // still open for writing may pause for longer than the settle time.
    bool closed = false;
    // The watcher's last event for the file.
    std::chrono::steady_clock::time_point last_event;
};

struct FolderWatcher;

// The application's watcher and the files it found, by path, until the runner takes them.
struct FolderWatchState {
    Slot<std::map<std::string, std::shared_ptr<PendingFile>>> pending;
    Slot<std::shared_ptr<FolderWatcher>> watcher;
};
FolderWatchState& folder_watch_state(App& app);

// Builds a watcher from the stored rules and puts it into the application's watcher slot, ending the previous one (its thread and descriptor). Starts the runner with the first.
// Folders that cannot be watched are logged and left out; nothing is reported.
void start_folder_watcher(App& app);

// The number of folders the current watcher watches (for tests and diagnostics).
int watched_folder_count(App& app);

}  // namespace harlum
