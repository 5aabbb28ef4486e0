/*
 * Runs the actions of files waiting in the watcher's pending map once they have stopped changing.
 * A background task scans once per period: files whose size and time have held still move from
 * pending to taken, then run one after another. What an action reports as its output is stamped,
 * so that a later scan passes over it instead of starting a rule on it again. RunnerState's mutex
 * guards both stamp maps and the started flag; it is taken inside the pending map's lock, so code
 * holding it must not reach for the pending map.
 */
#include "automations/runner.hpp"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "automations/watcher.hpp"
#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace harlum {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using PendingMap = std::map<std::string, std::shared_ptr<PendingFile>>;

namespace {

constexpr const char* kLog = "automations";

// Milliseconds, kept as separate atomics so that the scan can read them without a lock while
// set_automation_timing changes them.
std::atomic<long long> g_scan_ms{2000}, g_settle_ms{3000}, g_quiet_ms{60000};

// ---- files the runner wrote, per application ----

struct FileStamp {
    std::uint64_t size = 0;
    std::timespec mtime{};
    bool operator==(const FileStamp& o) const {
        return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// Follows links, so a link to a regular file gets the stamp of its target. Empty for a folder or
// anything that cannot be looked up, which callers treat as gone.
std::optional<FileStamp> stamp_of(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_size), st.st_mtim};
}

struct RunnerState {
    std::mutex mutex;
    // Keyed by the path as written, each with its stamp when recorded; an entry counts only while
    // the file still matches it.
    std::map<std::string, FileStamp> outputs;
    // Files taken, as they were when taken; forgotten once changed or gone.
    std::map<std::string, FileStamp> taken;
    bool started = false;
};

RunnerState& state_of(App& app) { return app.feature_state<RunnerState>(); }

// ---- the scan ----

struct WorkItem {
    std::string path;
    std::string action;
    FileStamp stamp;
};

void run_item(App& app, const WorkItem& item) {
    fs::path path(item.path);
    // The payload gets the path as valid UTF-8, while the action below works on the original
    // bytes. Success and failure send the same event, told apart by "output" or "error".
    Json payload{{"file", to_valid_utf8(item.path)}, {"action", item.action}};
    auto result = run_automation_action(app, path, item.action);
    if (result) {
        payload["output"] = *result;
        emit_event(app, "automation-done", payload);
        std::string name = to_valid_utf8(path.filename().native());
        if (auto r = app.shell().notify("Harlum · " + item.action, name + " is done"); !r)
            log::debug(kLog, "no notification: {}", r.error().message);
    } else {
        payload["error"] = result.error().message;
        emit_event(app, "automation-done", payload);
    }
}

// Sleeps before the first scan, and the next wait starts only when a scan and all its actions are
// over, so scans of this loop never overlap.
void runner_loop(App& app, std::chrono::milliseconds period, std::stop_token stop) {
    while (sleep_unless_stopped(stop, period)) automation_scan(app, Clock::now());
}

}  // namespace

// Serves both the scan and the automations_run command, so outputs of either are recorded. An
// action can be declared without a run function, and the error then names what it needs.
Result<std::string> run_automation_action(App& app, const fs::path& file, const std::string& action) {
    const NamedAutomationAction* declared = app.automation_action(action);
    if (!declared) return fail("unknown action " + action);
    if (!declared->run) return fail("the '" + action + "' action needs " + declared->needs + ", which this computer does not have");
    auto output = TRY(declared->run(app, file));
    // A reported file (a path, or a note's vault-relative path) is the action's own: it must
    // not start a rule of its folder again.
    if (!output.empty()) {
        fs::path out(output);
        if (out.is_absolute()) record_own_output(app, out);
        else if (auto in_vault = resolve_vault_path(output)) record_own_output(app, *in_vault);
    }
    return output;
}

void record_own_output(App& app, const fs::path& path) {
    auto stamp = stamp_of(path);
    if (!stamp) return;
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.outputs[path.native()] = *stamp;
}

// Compares the file with its stamp under the lock; a mismatch also drops the entry, so a changed
// file is free to be taken again.
bool is_taken_unchanged(App& app, const fs::path& path) {
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    auto it = state.taken.find(path.native());
    if (it == state.taken.end()) return false;
    auto now = stamp_of(path);
    if (now && *now == it->second) return true;
    state.taken.erase(it);
    return false;
}

bool is_own_output(App& app, const fs::path& path) {
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    auto it = state.outputs.find(path.native());
    if (it == state.outputs.end()) return false;
    auto now = stamp_of(path);
    if (now && *now == it->second) return true;
    state.outputs.erase(it);  // changed or gone: someone else's file from now on
    return false;
}

void automation_scan(App& app, Clock::time_point now) {
    auto timing = automation_timing();
    auto& state = state_of(app);
    {
        std::lock_guard lock(state.mutex);
        // Without this sweep a file rewritten after its run would still count as taken, and
        // entries of deleted files would pile up.
        std::erase_if(state.taken, [](const auto& kv) {
            auto stamp = stamp_of(kv.first);
            return !stamp || !(*stamp == kv.second);
        });
    }
    // Filled under the pending map's lock but worked off after its release, so a long action does
    // not block the map, and the loop below can lock it again.
    std::vector<WorkItem> work;
    folder_watch_state(app).pending.with([&](PendingMap& map) {
        for (auto it = map.begin(); it != map.end();) {
            auto& entry = *it->second;
            auto stamp = stamp_of(it->first);
            if (!stamp) {  // removed (or no longer a file) before it settled
                it = map.erase(it);
                continue;
            }
            if (stamp->size == entry.size && FileStamp{entry.size, entry.mtime} == *stamp) {
                // With the default timing, a file last seen to change at 0 s is too young at the 2
                // s scan and is taken at about 4 s if its writer closed it. Without a close it
                // also needs 60 s since its last event. An empty file stays pending.
                bool writer_done = entry.closed || now - entry.last_event >= timing.quiet;
                if (entry.size != 0 && now - entry.seen_at > timing.settle && writer_done) {
                    work.push_back({it->first, entry.action, *stamp});
                    // Recorded before the map's lock is let go, so that the watcher always finds
                    // the file either pending or taken.
                    std::lock_guard lock(state.mutex);
                    state.taken[it->first] = *stamp;
                    // Path, action and stamp have been copied by now; the erase may free the entry
                    // that `entry` refers to.
                    it = map.erase(it);
                    continue;
                }
            } else {
                entry.size = stamp->size;
                entry.mtime = stamp->mtime;
                // Any change of size or time starts the settling wait over.
                entry.seen_at = now;
            }
            ++it;
        }
    });
    for (const auto& item : work) {
        // Looked at again just before the work: a writer may have come back meanwhile.
        auto stamp = stamp_of(item.path);
        if (!stamp) continue;
        if (!(*stamp == item.stamp)) {
            folder_watch_state(app).pending.with([&](PendingMap& map) {
                // An entry put there meanwhile is kept. Otherwise the file is queued again with
                // fresh times and has to settle anew; its outdated taken stamp goes in the next
                // scan's sweep.
                if (map.count(item.path)) return;
                auto entry = std::make_shared<PendingFile>();
                entry->seen_at = entry->last_event = Clock::now();
                entry->size = stamp->size;
                entry->mtime = stamp->mtime;
                entry->action = item.action;
                map[item.path] = std::move(entry);
            });
            continue;
        }
        // Tested only now, right before the run, so outputs recorded by earlier items of this same
        // scan count too.
        if (is_own_output(app, item.path)) continue;
        run_item(app, item);
    }
}

void ensure_automation_runner(App& app) {
    auto& state = state_of(app);
    {
        std::lock_guard lock(state.mutex);
        if (state.started) return;
        // Set before the spawn, so that a second caller arriving meanwhile starts no second loop;
        // a failed spawn clears it again so that a later call can retry.
        state.started = true;
    }
    std::chrono::milliseconds period(g_scan_ms.load());
    // The task holds app by reference, so app must outlive it. The period is a copy: a new scan
    // time does not reach a running loop, while settle and quiet are read afresh by each scan.
    auto r = app.tasks().spawn("automation runner", [&app, period](std::stop_token stop) { runner_loop(app, period, stop); });
    if (!r) {
        std::lock_guard lock(state.mutex);
        state.started = false;
    }
}

void set_automation_timing(AutomationTiming timing) {
    g_scan_ms = timing.scan.count();
    g_settle_ms = timing.settle.count();
    g_quiet_ms = timing.quiet.count();
}

AutomationTiming automation_timing() {
    return {std::chrono::milliseconds(g_scan_ms.load()), std::chrono::milliseconds(g_settle_ms.load()),
            std::chrono::milliseconds(g_quiet_ms.load())};
}

HARLUM_MODULE(automation_runner) {
    // Goes straight to the action: no settling wait, no pending or taken entry, and no
    // "automation-done" event from the runner.
    reg.command(make_command("automations_run", Mode::Async, {"path", "action"},
                             [](App& app, std::string path, std::string action) -> Result<std::string> {
                                 return run_automation_action(app, path, action);
                             }));
    reg.setup_step(SetupStep::Automations, [](App& app) -> Result<void> {
        ensure_automation_runner(app);
        return {};
    });
}

}  // namespace harlum
