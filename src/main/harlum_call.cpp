// harlum-call: runs one command through the real dispatcher with the headless shell, printing
// each event as {"event": name, "payload": ...} and then {"ok": value} or {"error": text} (with
// the error's "kind" unless it is a plain failure, and "missing" where the core knows what this
// computer lacks).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/events.hpp"
#include "app/headless_shell.hpp"
#include "app/native_helper.hpp"
#include "app/request.hpp"
#include "app/settings.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/temp_files.hpp"

using namespace harlum;

namespace {

// Asked to end (Ctrl+C, or a test stopping a waiting server): end as the application does, so that
// engines it started are stopped too.
std::atomic<bool> stop_asked{false};
// A command is running (no answer yet); a stop then interrupts it, and the program ends with 1.
std::atomic<bool> in_command{false};
std::atomic<bool> interrupted{false};

// How long the command running when the stop came may take to return once its helpers are gone.
constexpr auto kStopGrace = std::chrono::seconds(3);

// SIGTERM and SIGINT, blocked in every thread (children get their own mask) and taken by one
// thread of their own: a command running on the main thread cannot hold them up.
sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Waits for a stop signal, ends the helpers of running requests so their commands fail at once,
// and wakes the main loop.
void watch_stop_signals(HeadlessShell& shell) {
    std::thread([&shell] {
        sigset_t set = stop_signals();
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        if (in_command) interrupted = true;
        stop_asked = true;
        kill_running_helpers();
        shell.post_to_main([] {});
        // After an answer the program quits as the application does, taking the time its quit
        // work needs; a command that holds the main thread is not waited for beyond the grace.
        if (!interrupted) return;
        std::this_thread::sleep_for(kStopGrace);
        kill_running_helpers();
        std::fflush(nullptr);
        std::_Exit(1);
    }).detach();
}

const char* kUsage =
    "usage: harlum-call [--wait SECONDS] [--until EVENT] [--window LABEL] <command> ['<json arguments>']\n"
    "                   [--then <command> ['<json arguments>']]...\n"
    "       harlum-call --list\n"
    "       harlum-call --describe\n"
    "  --wait SECONDS  keep printing events for this long after the answer\n"
    "  --until EVENT   after the answer, wait (up to --wait, default 600 s) for this event;\n"
    "                  an error answer ends the wait\n"
    "  --window LABEL  the window the request comes from (default main)\n"
    "  --then COMMAND  after the previous answer (and the wait), run another command in the same\n"
    "                  process: one process can start and stop a recording\n"
    "  --list          the command names, one a line\n"
    "  --describe      the commands (name, mode, argument keys), the event names, the settings\n"
    "                  (name, type, default, allowed values), the error kinds and the names of\n"
    "                  what can be missing, as JSON\n";

std::mutex out_mutex;

// The command table as every module registers it, without starting an App (no settings, no
// folders), the events the core sends and the settings table.
Json describe_core() {
    Json commands = Json::array();
    for (const auto& spec : collect_modules().commands)
        commands.push_back(Json{{"name", spec.name}, {"mode", spec.mode == Mode::Sync ? "sync" : "async"}, {"keys", spec.keys}});
    std::sort(commands.begin(), commands.end(), [](const Json& a, const Json& b) { return a["name"] < b["name"]; });
    Json events = Json::array();
    for (auto name : kEventNames) events.push_back(name);
    Json kinds = Json::array();
    for (auto name : kErrorKindNames) kinds.push_back(std::string(name));
    Json missing = Json::array();
    for (auto name : lacks::kNames) missing.push_back(std::string(name));
    return Json{{"commands", std::move(commands)},
                {"events", std::move(events)},
                {"settings", settings_table_json()},
                {"error_kinds", std::move(kinds)},
                {"missing", std::move(missing)}};
}

// {"error": text}, with the kind unless it is a plain failure and what is missing when known.
Json error_line(const Error& e) {
    Json line{{"error", e.message}};
    if (!e.is(ErrorKind::failed)) line["kind"] = kind_name(e.kind);
    if (!e.missing.empty()) line["missing"] = e.missing;
    return line;
}

// With out_mutex held.
void write_line(const Json& j) {
    std::string line = dump(j) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void print_line(const Json& j) {
    std::lock_guard lock(out_mutex);
    write_line(j);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so that all of them inherit the mask.
    sigset_t stops = stop_signals();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    log::init_from_env();
    // The desktop program runs under the user's locale (the toolkit applies it at start-up); so
    // does this one, so that a command behaves here as it does there.
    std::setlocale(LC_ALL, "");
    double wait_seconds = 0;
    std::optional<std::string> until_event;
    std::string window = "main";
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::optional<std::string>>> then;
    bool list = false, describe = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--wait" || a == "--until" || a == "--window") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--wait") std::from_chars(v.data(), v.data() + v.size(), wait_seconds);
            else if (a == "--until") until_event = v;
            else window = v;
        } else if (a == "--then" && i + 1 < argc) {
            then.push_back({argv[++i], std::nullopt});
            if (i + 1 < argc && argv[i + 1][0] == '{') then.back().second = argv[++i];
        } else if (a == "--list") {
            list = true;
        } else if (a == "--describe") {
            describe = true;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            positional.push_back(a);
        }
    }
    if (until_event && wait_seconds <= 0) wait_seconds = 600;
    if (describe) {
        std::string text = dump_pretty(describe_core()) + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // What a killed run left in the scratch folder (a run of this program among them).
    if (auto swept = remove_abandoned_scratch_files()) log::debug("call", "removed {} abandoned scratch files", swept);
    HeadlessShell shell;
    App app(shell);
    if (list) {
        for (const auto& n : app.dispatcher().names()) std::puts(n.c_str());
        return 0;
    }
    if (positional.empty() || positional.size() > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::vector<std::pair<std::string, Json>> steps;
    then.insert(then.begin(), {positional[0], positional.size() == 2 ? std::optional(positional[1]) : std::nullopt});
    for (const auto& [name, text] : then) {
        Json args = nullptr;
        if (text) {
            auto parsed = parse_json(*text);
            if (!parsed) {
                print_line(Json{{"error", "the arguments are not valid JSON: " + parsed.error().message}});
                return 1;
            }
            args = std::move(*parsed);
        }
        steps.push_back({name, std::move(args)});
    }

    watch_stop_signals(shell);
    std::atomic<bool> answered{false}, seen_until{false}, failed{false};
    std::atomic<bool> ok{true};
    // After an answer: waits up to --wait, or until the --until event; an error answer leaves
    // nothing to wait for.
    auto wait_after_answer = [&] {
        if (wait_seconds <= 0 || (until_event && failed)) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(wait_seconds * 1000));
        shell.run_until([&] { return (until_event && seen_until.load()) || stop_asked; }, deadline);
    };
    auto exit_status = [&] {
        std::lock_guard lock(out_mutex);
        return ok && answered && !interrupted ? 0 : 1;
    };
    shell.set_event_sink([&](std::string_view target, std::string_view name, const std::string& payload) {
        Json line;
        line["event"] = name;
        auto p = parse_json(payload);
        line["payload"] = p ? *p : Json(payload);
        if (target != "*") line["window"] = target;
        print_line(line);
        if (until_event && name == *until_event && answered) {
            seen_until = true;
            shell.post_to_main([] {});
        }
    });

    for (auto& [name, args] : steps) {
        answered = false;
        seen_until = false;
        failed = false;
        CommandRequest req;
        req.name = name;
        req.args = std::move(args);
        req.window = window;
        req.responder = std::make_shared<Responder>([&](const Result<Json>& r) {
            {
                // Marked before the line is let go, under the same lock: whoever has read the
                // answer (and then stops this program) finds it counted.
                std::lock_guard lock(out_mutex);
                if (!r) ok = false, failed = true;
                answered = true;
                // a stop that comes once the answer is out does not interrupt this command
                in_command = false;
                if (r) write_line(Json{{"ok", *r}});
                else write_line(error_line(r.error()));
            }
            // The main loop looks at `answered` only when woken (else every 20 ms): wake it, so
            // that a short command ends as soon as its answer is out.
            shell.post_to_main([] {});
        });
        in_command = true;
        if (stop_asked) interrupted = true;
        shell.post_to_main([&, req = std::move(req)]() mutable { app.dispatcher().dispatch_or_reject(app, std::move(req)); });

        auto forever = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
        shell.run_until([&] { return answered.load() || stop_asked; }, forever);
        in_command = false;
        if (stop_asked) break;
        if (&name != &steps.back().first || steps.size() == 1) wait_after_answer();
    }
    if (!app.shutdown()) {
        // A task that would not stop still uses the application: end without destroying it.
        std::fflush(nullptr);
        std::_Exit(exit_status());
    }
    return exit_status();
}
