#include "screen/screen_recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "app/api_route.hpp"
#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/native_helper.hpp"
#include "app/registry.hpp"
#include "app/slot.hpp"
#include "app/tray.hpp"
#include "app/vault.hpp"
#include "app/vault_files.hpp"
#include "base/dates.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"

namespace harlum {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The application's recording: a mark while it starts, then the running recording.
struct ScreenState {
    Slot<std::shared_ptr<ScreenRecording>> recording;
};

Slot<std::shared_ptr<ScreenRecording>>& screen_slot(App& app) { return app.feature_state<ScreenState>().recording; }

constexpr const char* kMaxSeconds = "14400";
constexpr int kStopPolls = 200;
constexpr auto kStopPoll = 100ms;
constexpr auto kAfterStop = 300ms;
constexpr auto kLastLines = 2s;

std::atomic<long long> g_start_wait_ms{40'000};
std::mutex g_program_mutex;
std::optional<fs::path> g_program;

Result<std::shared_ptr<Process>> start_recorder(App& app, std::vector<std::string> args) {
    std::optional<fs::path> program;
    {
        std::lock_guard lock(g_program_mutex);
        program = g_program;
    }
    if (!program) return start_native_helper(app, "record-screen", std::move(args));
    ProcessOptions options;
    options.argv = {program->string(), "record-screen"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    return Process::spawn(options);
}

std::string stop_name_for(const std::string& recording) { return fs::path(recording).replace_extension("stop").string(); }

std::string reason_for_exit(int code) {
    if (code == 6) return "Screen recording needs an X11 session Harlum can record.";
    return "The recorder stopped before it started.";
}

// The time stamp, then " 2", " 3"... when a recording of the same second exists. A name whose
// stop file was left behind by a recorder that died is passed over: it would end the new recording
// at once.
Result<files::ClaimedFile> claim_recording_path(int folder, const fs::path& shown) {
    std::string stem = dates::now_text("%Y-%m-%d %H.%M.%S") + " Screen recording";
    return files::claim_new_file_at(folder, shown, stem, ".mp4", [](int dir, const std::string& name) {
        struct stat st {};
        return ::fstatat(dir, stop_name_for(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    });
}

bool present_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The stop file, written in the folder the recording holds open; a link there is not followed.
Result<void> write_stop_at(const ScreenRecording& rec) {
    auto shown = rec.path.parent_path() / rec.stop_name;
    files::UniqueFd fd(::openat(rec.claim.folder(), rec.stop_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd || ::write(fd.get(), "stop", 4) != 4) return fail("could not write the stop file " + shown.string());
    return {};
}

// The recorder's lines name the file as it was given to it; the page is told the vault's path.
Json shown_line(Json line, const std::string& held, const fs::path& shown) {
    if (auto it = line.find("path"); it != line.end() && it->is_string() && it->get<std::string>() == held)
        *it = shown.string();
    return line;
}

// Frees the slot that a failed start had marked.
void release_start_mark(App& app, const std::shared_ptr<ScreenRecording>& mark) {
    screen_slot(app).with([&](std::shared_ptr<ScreenRecording>& value) {
        if (value == mark) value.reset();
    });
}

void note_line(const std::shared_ptr<ScreenRecording::Outcome>& outcome, const Json& line) {
    auto it = line.find("error");
    if (it == line.end() || !it->is_string()) return;
    std::lock_guard lock(outcome->mutex);
    outcome->error = it->get<std::string>();
}

// Forwards the recorder's later lines as "screenrec-event" until its output ends.
void forward_lines(App& app, std::shared_ptr<Process> child, std::shared_ptr<ScreenRecording::Outcome> outcome,
                   LineSplitter splitter, const std::string& held, const fs::path& shown, std::stop_token stop) {
    auto deliver = [&](const std::string& text) {
        auto line = parse_json(text);
        if (!line || !line->is_object()) return;
        note_line(outcome, *line);
        emit_event(app, "screenrec-event", shown_line(std::move(*line), held, shown));
    };
    while (!stop.stop_requested()) {
        auto event = child->next_event(200ms);  // the last event of a process is always Terminated
        if (!event) continue;
        if (event->kind == ProcessEvent::Kind::Stdout)
            for (const auto& text : splitter.push(event->data)) deliver(text);
        if (event->kind == ProcessEvent::Kind::Terminated) break;
    }
    if (auto last = splitter.finish()) deliver(*last);
    std::lock_guard lock(outcome->mutex);
    outcome->ended = true;
}

Json status_of(const std::shared_ptr<ScreenRecording>& rec) {
    if (!rec || rec->starting) return Json{{"recording", false}, {"seconds", 0.0}};
    double seconds = std::chrono::duration<double>(Clock::now() - rec->started_at).count();
    return Json{{"recording", true}, {"seconds", seconds}, {"path", rec->path.string()}, {"mic", rec->mic}};
}

}  // namespace

void set_screen_record_start_wait(std::chrono::milliseconds wait) { g_start_wait_ms = wait.count(); }

void set_screen_recorder_program(std::optional<fs::path> program) {
    std::lock_guard lock(g_program_mutex);
    g_program = std::move(program);
}

Result<std::string> start_screen_recording(App& app, bool mic, const std::optional<std::string>& region) {
    // The slot is marked at once, so a second start during the wait below fails instead of
    // launching a recorder that nothing could stop.
    auto mark = std::make_shared<ScreenRecording>();
    mark->starting = true;
    if (!screen_slot(app).put_if_empty(mark)) return fail("A screen recording is already running.");
    auto give_up = [&](std::string reason) -> Result<std::string> {
        release_start_mark(app, mark);
        return fail(std::move(reason));
    };

    auto root = harlum::ensure_vault();
    if (!root) return give_up(root.error().message);
    fs::path folder = *root / "Recordings";
    // Made and held open by the vault's walk: a Recordings folder that links out of the vault is
    // refused, and one swapped for such a link later cannot take the recording there.
    auto held = reach_vault_folder(folder, true);
    if (!held) return give_up(held.error().message);
    // Held until the recording ends: the name stays ours while the recorder starts.
    auto claim = claim_recording_path(held->get(), folder);
    if (!claim) return give_up(claim.error().message);
    fs::path path = claim->path();
    std::string stop_name = stop_name_for(claim->name());
    std::string out = claim->held_path();

    std::vector<std::string> args = {"--out", out, "--stop-file", claim->held_sibling(stop_name), "--max-seconds", kMaxSeconds};
    if (mic) args.push_back("--mic");
    if (region && !region->empty()) {
        args.push_back("--region");
        args.push_back(*region);
    }
    auto child = start_recorder(app, args);
    if (!child) return give_up(child.error().message);

    auto deadline = Clock::now() + std::chrono::milliseconds(g_start_wait_ms.load());
    auto stop = app.tasks().stop_token();
    LineSplitter splitter;
    std::vector<Json> later;  // lines after the start mark in its chunk
    std::optional<std::string> reason;
    bool started = false, ended = false;
    std::optional<std::string> warning;  // said with the start mark: no sound server, no microphone
    while (!reason && !started && !ended && Clock::now() < deadline && !stop.stop_requested()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto event = (*child)->next_event(std::min<std::chrono::milliseconds>(left, 200ms));
        if (!event) continue;
        if (event->kind == ProcessEvent::Kind::Terminated) {
            ended = true;
            if (!reason) reason = reason_for_exit(event->exit_code);
            break;
        }
        if (event->kind != ProcessEvent::Kind::Stdout) continue;
        for (const auto& text : splitter.push(event->data)) {
            auto line = parse_json(text);
            if (!line || !line->is_object()) continue;
            if (started) later.push_back(*line);
            if (auto e = line->find("error"); e != line->end() && e->is_string() && !reason) reason = e->get<std::string>();
            if (line->value("event", "") == "recording") {
                started = true;
                if (auto w = line->find("warning"); w != line->end() && w->is_string()) warning = w->get<std::string>();
            }
        }
    }
    if (reason) {
        // The recorder has reported and ends by itself.
        emit_event(app, "screenrec-state", Json{{"recording", false}, {"error", *reason}});
        return give_up(*reason);
    }
    if (!started) {
        (*child)->kill();
        emit_event(app, "screenrec-state", Json{{"recording", false}});
        return give_up(stop.stop_requested() ? "The application is quitting." : "The recorder did not start.");
    }

    auto rec = std::make_shared<ScreenRecording>();
    rec->path = path;
    rec->claim = std::move(*claim);
    rec->stop_name = stop_name;
    rec->started_at = Clock::now();
    rec->child = *child;
    rec->mic = mic;
    for (const auto& line : later) {
        note_line(rec->outcome, line);
        emit_event(app, "screenrec-event", shown_line(line, out, path));
    }
    auto forwarded = app.tasks().spawn("screen recording lines", [&app, c = *child, o = rec->outcome, s = std::move(splitter), out,
                                                                  path](std::stop_token st) mutable {
        forward_lines(app, c, o, std::move(s), out, path, st);
    });
    if (!forwarded) {
        (*child)->kill();
        return give_up(forwarded.error().message);
    }
    screen_slot(app).with([&](std::shared_ptr<ScreenRecording>& value) {
        if (value == mark) value = rec;
    });
    update_tray_recording_item(app);
    Json state{{"recording", true}, {"path", path.string()}, {"mic", mic}};
    // told now, while the user can still stop and fix it, not only when the recording ends
    if (warning) state["warning"] = *warning;
    emit_event(app, "screenrec-state", state);
    return path.string();
}

Result<Json> stop_screen_recording(App& app) {
    auto rec = screen_slot(app).with([](std::shared_ptr<ScreenRecording>& value) -> std::shared_ptr<ScreenRecording> {
        if (!value || value->starting) return nullptr;
        return std::exchange(value, nullptr);
    });
    if (!rec) return fail("No screen recording is running.");
    double seconds = std::chrono::duration<double>(Clock::now() - rec->started_at).count();
    auto finish = [&] {
        rec->child->kill();
        update_tray_recording_item(app);
        emit_event(app, "screenrec-state", Json{{"recording", false}});
    };
    if (auto written = write_stop_at(*rec); !written) {
        // The slot is empty now: a recorder left running could never be stopped.
        finish();
        return std::unexpected(written.error());
    }
    int folder = rec->claim.folder();
    for (int i = 0; i < kStopPolls; ++i) {
        std::this_thread::sleep_for(kStopPoll);
        if (!present_at(folder, rec->stop_name)) break;
        // A recorder that ended by itself (its time limit, a failure) never removes the file.
        if (!rec->child->running()) {
            ::unlinkat(folder, rec->stop_name.c_str(), 0);
            break;
        }
    }
    std::this_thread::sleep_for(kAfterStop);
    // The answer line tells whether the recording was cut short; give its reader a moment.
    for (auto until = Clock::now() + kLastLines; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
        std::lock_guard lock(rec->outcome->mutex);
        if (rec->outcome->ended) break;
    }
    finish();
    // The file under the recording's name in the folder it was made in.
    struct stat st {};
    bool there = ::fstatat(folder, rec->claim.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    auto bytes = there ? static_cast<std::uintmax_t>(st.st_size) : 0;
    if (bytes == 0) {
        if (there) ::unlinkat(folder, rec->claim.name().c_str(), 0);
        return fail("Nothing was recorded.");
    }
    Json result{{"path", rec->path.string()}, {"seconds", seconds}, {"bytes", bytes}, {"mic", rec->mic}};
    {
        std::lock_guard lock(rec->outcome->mutex);
        if (!rec->outcome->error.empty()) result["error"] = rec->outcome->error;
    }
    return result;
}

Json screen_recording_status(App& app) { return status_of(screen_slot(app).get()); }

namespace {

ApiReply screen_record_route(App& app, const Json& body) {
    std::string action = api_string(body, "action").value_or("status");
    if (action == "stop") {
        auto stopped = stop_screen_recording(app);
        if (!stopped) return api_error_reply(409, stopped.error().message);
        return api_json_reply(*stopped);
    }
    if (action == "start") {
        bool mic = body.is_object() && body.contains("mic") && body["mic"].is_boolean() && body["mic"].get<bool>();
        auto started = start_screen_recording(app, mic, api_string(body, "region"));
        if (!started) return api_error_reply(409, started.error().message);
        return api_json_reply(Json{{"recording", true}, {"path", *started}});
    }
    return api_json_reply(screen_recording_status(app));
}

// At quit a running recording is finished like a stop, within the quit's few seconds; the
// recorder also ends by itself when the program is gone.
void stop_at_quit(App& app) {
    auto rec = screen_slot(app).with([](std::shared_ptr<ScreenRecording>& value) -> std::shared_ptr<ScreenRecording> {
        if (!value || value->starting) return nullptr;
        return std::exchange(value, nullptr);
    });
    if (!rec) return;
    if (write_stop_at(*rec))
        for (auto until = Clock::now() + 3s; present_at(rec->claim.folder(), rec->stop_name) && Clock::now() < until;)
            std::this_thread::sleep_for(20ms);
    if (rec->child->running()) rec->child->kill(SIGTERM);
    if (!rec->child->wait(1s)) rec->child->kill();
    log::info("screen", "the screen recording was stopped at quit: {}", rec->path.string());
}

}  // namespace

HARLUM_MODULE(screen_recording) {
    reg.command(make_command("screen_record_start", Mode::Async, {"mic", "region"},
                             [](App& app, std::optional<bool> mic, std::optional<std::string> region) {
                                 return start_screen_recording(app, mic.value_or(false), region);
                             }));
    reg.command(make_command("screen_record_stop", Mode::Async, {}, [](App& app) { return stop_screen_recording(app); }));
    reg.command(make_command("screen_record_status", Mode::Sync, {},
                             [](App& app) -> Result<Json> { return screen_recording_status(app); }));
    reg.api_route({.method = "POST", .path = "/harlum/screen-record", .listed = 9, .handler = &screen_record_route});
    reg.on_quit("screen recording", &stop_at_quit);
    reg.recording_probe("screen", [](App& app) { return !screen_slot(app).empty(); });
    reg.tray_action("stop_screen_recording", [](App& app) {
        if (auto stopped = stop_screen_recording(app); !stopped) log::debug("screen", "stop: {}", stopped.error().message);
    });
}

}  // namespace harlum
