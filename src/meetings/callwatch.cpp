/*
 * Polls the running processes and turns the appearance of a call application into a notification,
 * page events and, in "auto" mode, a started recording. A setup step spawns the loop as a
 * background task, and a flag in the application's state keeps a second run of that step from
 * spawning another. Each pass reads the setting, lists process names from /proc by process id and
 * matches them against the table. What the loop remembers between passes is local to it, so the
 * command that asks for the running application does its own detection and does not disturb the
 * loop.
 */
#include "meetings/callwatch.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/shell.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/tasks.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace harlum {
namespace {

namespace fs = std::filesystem;

// Linux keeps a process name in 16 bytes including the closing zero, so 15 can be read back from
// comm.
constexpr size_t kCommBytes = 15;

bool same_process(std::string_view listed, std::string_view known) {
    if (listed == known) return true;
    // A cut is assumed only when the listed name fills all 15 bytes: "abcdefghijklmno" matches a
    // known "abcdefghijklmnop", while the shorter "abcdefghijklmn" does not.
    return known.size() > kCommBytes && listed.size() == kCommBytes && known.substr(0, kCommBytes) == listed;
}

// Whether the application's call watcher was started; each application runs one.
struct CallWatchState {
    std::atomic<bool> started{false};
};

}  // namespace

const std::vector<CallApp>& call_app_table() {
    static const std::vector<CallApp> table = {
        {"zoom.us", "Zoom"},
        {"Microsoft Teams", "Microsoft Teams"},
        {"MSTeams", "Microsoft Teams"},
        {"Webex", "Webex"},
        {"FaceTime", "FaceTime"},
        {"Skype", "Skype"},
        {"Discord", "Discord"},
        {"Telemost", "Yandex Telemost"},
        {"Around", "Around"},
        {"Whereby", "Whereby"},
        {"GoTo", "GoTo Meeting"},
        // The same applications' names on Linux.
        {"zoom", "Zoom"},
        {"teams-for-linux", "Microsoft Teams"},
        {"teams", "Microsoft Teams"},
        {"webex", "Webex"},
        {"CiscoCollabHost", "Webex"},
        {"skypeforlinux", "Skype"},
    };
    return table;
}

std::optional<std::string> match_call_app(const std::vector<std::string>& process_names) {
    // Process order outranks table order: with "Discord" listed before "zoom", the answer is
    // Discord. The comparison is case-sensitive, which is why the table has both "Webex" and
    // "webex".
    for (const auto& line : process_names) {
        auto slash = line.rfind('/');
        std::string_view name = text::trim(slash == std::string::npos ? std::string_view(line) : std::string_view(line).substr(slash + 1));
        for (const auto& row : call_app_table())
            if (same_process(name, row.process)) return std::string(row.display);
    }
    return std::nullopt;
}

std::vector<std::string> running_process_names() {
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    // Errors go to ec instead of being thrown: without a readable /proc the list is empty, and a
    // failure midway keeps the names found so far.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        long pid = 0;
        auto [ptr, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole entry name must be a number, which passes over entries such as "self" and
        // "meminfo".
        if (err != std::errc() || ptr != name.data() + name.size()) continue;
        // A process that ended meanwhile has no name to read.
        auto comm = files::read_file(it->path() / "comm");
        if (!comm) continue;
        std::string text = to_valid_utf8(*comm);
        // The kernel ends comm with a newline, which would otherwise be part of the name.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        found.emplace_back(pid, std::move(text));
    }
    // Directory order is not guaranteed. Sorting by the numeric id (9 before 10) makes the match
    // repeatable when several call applications run.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& f : found) names.push_back(std::move(f.second));
    return names;
}

std::optional<std::string> detect_call_app() { return match_call_app(running_process_names()); }

void watch_calls(App& app, std::stop_token stop, const CallWatchOptions& options) {
    std::optional<std::string> last_seen;
    // The sleep comes first, so the first look happens one period after the start.
    while (sleep_unless_stopped(stop, options.period)) {
        auto mode = setting_string(app, "meeting_autostart");
        if (mode == "off") {
            // Forgets the application without a "call-ended" event. If the setting is turned on
            // again while it still runs, it counts as newly seen.
            last_seen.reset();
            continue;
        }
        auto now = detect_call_app();
        // While something has been seen, only the absence of every known application matters. Zoom
        // giving way to Discord between two passes is neither an end nor a new call. The end is
        // announced but does not stop a recording.
        if (last_seen) {
            if (!now) {
                last_seen.reset();
                emit_event(app, "call-ended", Json::object());
            }
            continue;
        }
        if (!now) continue;
        // Remembered before the recording check and the start attempt, so an application that
        // appears during a recording is not announced once that recording stops, and a failed
        // automatic start is not retried every period. Both wait until no call application is
        // seen.
        last_seen = now;
        if (is_meeting_recording(app)) continue;
        std::string title = *now + " is running";
        if (mode == "auto") {
            auto started = start_meeting_recording(app, options.launch);
            if (started) {
                (void)app.shell().notify(title, "Recording the meeting. Stop it from Studio or the menu bar.");
                emit_event(app, "call-detected", Json{{"app", *now}, {"started", true}});
            } else {
                emit_event(app, "call-detected", Json{{"app", *now}, {"started", false}, {"error", started.error().message}});
            }
        } else {
            (void)app.shell().notify(title, "Open Harlum to record and transcribe this meeting, without a bot.");
            emit_event(app, "call-detected", Json{{"app", *now}, {"started", false}});
        }
    }
}

HARLUM_MODULE(callwatch) {
    reg.command(make_command("call_app_running", Mode::Sync, {}, [](App&) -> Result<Json> {
        auto app_name = detect_call_app();
        return app_name ? Json(*app_name) : Json(nullptr);
    }));
    reg.setup_step(SetupStep::CallWatcher, [](App& app) -> Result<void> {
        // exchange returns the previous value, so a repeated step succeeds without a second loop,
        // which would double every notification and event.
        if (app.feature_state<CallWatchState>().started.exchange(true)) return {};
        return app.tasks().spawn("call watcher", [&app](std::stop_token stop) { watch_calls(app, stop); });
    });
}

}  // namespace harlum
