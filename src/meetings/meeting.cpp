#include "meetings/meeting.hpp"

#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/native_helper.hpp"
#include "app/registry.hpp"
#include "app/slot.hpp"
#include "app/tray.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

namespace harlum {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStopWait = 10s;
constexpr std::uintmax_t kWavHeaderBytes = 44;
constexpr auto kQuitWait = 2s;
constexpr const char* kRefusedPrefix = "system audio unavailable: ";
constexpr const char* kStoppedEarly = "The recorder stopped before it started.";
constexpr const char* kDidNotStart =
    "The recorder did not start. Check that PulseAudio or PipeWire is running.";
constexpr const char* kNoAudio =
    "no audio was captured. Check that PulseAudio or PipeWire is running and that this computer's sound is not muted.";

fs::path stop_file_of(const fs::path& wav) {
    auto stop = wav;
    return stop.replace_extension("stop");
}

// The objects among the JSON lines of an output chunk.
std::vector<Json> parsed_lines(LineSplitter& lines, std::string_view chunk) {
    std::vector<Json> out;
    for (auto& line : lines.push(chunk))
        if (auto parsed = parse_json(to_valid_utf8(line))) out.push_back(std::move(*parsed));
    return out;
}

void emit_state(App& app, bool recording, const std::optional<std::string>& error = std::nullopt) {
    Json payload{{"recording", recording}};
    if (error) payload["error"] = *error;
    emit_event(app, "meeting-state", payload);
}

// The application's recording, there from its start until it is stopped.
struct MeetingState {
    Slot<std::shared_ptr<MeetingRecording>> recording;
};

Slot<std::shared_ptr<MeetingRecording>>& meeting_slot(App& app) { return app.feature_state<MeetingState>().recording; }

// Whether the slot still holds this very recording.
bool holds(App& app, const std::shared_ptr<MeetingRecording>& rec) {
    return meeting_slot(app).with([&](auto& value) { return value == rec; });
}

// Takes the recording out of the slot when it is this one (a failed start, an early end).
void release(App& app, const std::shared_ptr<MeetingRecording>& rec) {
    meeting_slot(app).with([&](auto& value) {
        if (value == rec) value.reset();
    });
}

// Why a recorder that ended by itself ended, in words for the page.
std::string early_end_text(const std::optional<std::string>& reported, int exit_code) {
    if (reported) return *reported;
    if (exit_code == 0) return "The recording reached its time limit and stopped.";
    return "The recorder stopped unexpectedly (exit status " + std::to_string(exit_code) + ").";
}

// Passes the helper's lines on as "meeting-event" until it ends. A helper that ends while its
// recording is still in the slot ended by itself: that is announced at once, and the stop that
// follows answers without waiting.
void forward_meeting_events(App& app, std::shared_ptr<MeetingRecording> rec, LineSplitter lines,
                            std::optional<std::string> reported) {
    auto stop = app.tasks().stop_token();
    int exit_code = -1;
    std::optional<double> seconds;
    std::optional<std::chrono::steady_clock::time_point> give_up;
    for (;;) {
        auto event = rec->helper->next_event(200ms);
        if (!event) {
            // Quitting: the quit hook stops the helper; this task does not outlive it by much.
            if (stop.stop_requested()) {
                if (!give_up) give_up = std::chrono::steady_clock::now() + kQuitWait + 1s;
                else if (std::chrono::steady_clock::now() > *give_up) return;
            }
            continue;
        }
        std::vector<Json> got;
        if (event->kind == ProcessEvent::Kind::Stdout) got = parsed_lines(lines, event->data);
        if (event->kind == ProcessEvent::Kind::Terminated)
            if (auto rest = lines.finish())
                if (auto parsed = parse_json(to_valid_utf8(*rest))) got.push_back(std::move(*parsed));
        for (const auto& line : got) {
            if (auto error = json_string(line, "error")) reported = *error;
            if (line.is_object())
                if (auto it = line.find("duration"); it != line.end() && it->is_number()) seconds = it->get<double>();
            emit_event(app, "meeting-event", line);
        }
        if (event->kind == ProcessEvent::Kind::Terminated) {
            exit_code = event->exit_code;
            break;
        }
    }
    std::string text = early_end_text(reported, exit_code);
    {
        std::lock_guard lock(rec->outcome->mutex);
        rec->outcome->ended = true;
        rec->outcome->seconds = seconds;
        // A failure the helper reported stays the outcome even when the stop ended it.
        if (reported) rec->outcome->error = *reported;
        rec->outcome->cut_short = reported.has_value();
    }
    if (!holds(app, rec)) return;
    {
        std::lock_guard lock(rec->outcome->mutex);
        rec->outcome->error = text;
        // Only the time limit ends a recording early without a failure.
        if (exit_code != 0) rec->outcome->cut_short = true;
    }
    log::warn("meetings", "the meeting recorder ended by itself: {}", text);
    emit_state(app, false, text);
}

bool ended(const MeetingRecording& rec) {
    std::lock_guard lock(rec.outcome->mutex);
    return rec.outcome->ended;
}

std::optional<std::string> outcome_error(const MeetingRecording& rec) {
    std::lock_guard lock(rec.outcome->mutex);
    return rec.outcome->error;
}

// "16 seconds", "1 minute 5 seconds", "2 hours 3 minutes".
std::string duration_words(double seconds) {
    auto total = static_cast<long long>(std::llround(std::min(seconds, 1e9)));
    auto unit = [](long long n, const char* name) { return fmt::format("{} {}{}", n, name, n == 1 ? "" : "s"); };
    if (total >= 3600) return unit(total / 3600, "hour") + " " + unit(total % 3600 / 60, "minute");
    if (total >= 60) return unit(total / 60, "minute") + " " + unit(total % 60, "second");
    return unit(total, "second");
}

// The answer of a stop whose recording had already ended on a failure, if it did.
std::optional<std::string> cut_short_text(const MeetingRecording& rec) {
    std::lock_guard lock(rec.outcome->mutex);
    if (!rec.outcome->cut_short) return std::nullopt;
    std::string why = rec.outcome->error.value_or("the recorder failed");
    while (!why.empty() && (why.back() == '.' || why.back() == ' ')) why.pop_back();
    std::string kept = "What was recorded until then was kept";
    if (auto s = rec.outcome->seconds; s && std::isfinite(*s) && *s >= 0)
        kept = fmt::format("The {} recorded until then were kept", duration_words(*s));
    return fmt::format("The recording stopped early: {}. {} in {}.", why, kept, rec.wav.string());
}

// Asks the helper to finish through its stop file, waits for it to remove the file (and a
// moment more for its last line), then kills whatever is left.
void stop_helper(MeetingRecording& rec, std::chrono::milliseconds wait) {
    auto stop_file = stop_file_of(rec.wav);
    if (!ended(rec)) {
        (void)write_stop_file(stop_file, "stop");
        auto deadline = std::chrono::steady_clock::now() + wait;
        std::error_code ec;
        while (std::chrono::steady_clock::now() < deadline && !ended(rec) && fs::exists(stop_file, ec))
            std::this_thread::sleep_for(100ms);
        if (!ended(rec)) rec.helper->wait(1s);
    }
    rec.helper->kill();
    // The forwarding task reads the last line; a failure it names belongs to this stop's answer.
    for (int i = 0; i < 10 && !ended(rec); ++i) std::this_thread::sleep_for(50ms);
}

// The start proper, with the slot already reserved for `rec`.
Result<std::string> start_reserved(App& app, const std::shared_ptr<MeetingRecording>& rec, const RecorderLaunch& launch) {
    auto wav = TRY(recording_file_path("meeting", "wav"));
    rec->wav = wav;
    auto stop_file = stop_file_of(wav);
    std::error_code ec;
    fs::remove(stop_file, ec);
    std::vector<std::string> args = {"--out", wav.string(), "--stop-file", stop_file.string(), "--max-seconds", "14400"};
    ProcessOptions options;
    if (launch.program.empty()) {
        options = TRY(native_sidecar_command(app, "record-system-audio", args));
    } else {
        options.argv = launch.program;
        options.argv.push_back("record-system-audio");
        options.argv.insert(options.argv.end(), args.begin(), args.end());
    }
    auto helper = TRY(Process::spawn(options));

    LineSplitter lines;
    bool started = false;
    std::optional<std::string> start_error;
    std::optional<int> exit_code;
    bool stream_ended = false;
    auto deadline = std::chrono::steady_clock::now() + launch.start_deadline;
    while (!started && !start_error && !stream_ended && std::chrono::steady_clock::now() < deadline &&
           !app.tasks().stopping()) {
        auto event = helper->next_event(500ms);
        if (!event) continue;
        if (event->kind == ProcessEvent::Kind::Stdout) {
            for (const auto& line : parsed_lines(lines, event->data)) {
                if (!line.is_object()) continue;
                if (json_string(line, "event") == "recording") started = true;
                if (auto error = json_string(line, "error")) start_error = *error;
            }
        } else if (event->kind == ProcessEvent::Kind::Terminated) {
            exit_code = event->exit_code;
            stream_ended = true;
        }
    }
    // A refused capture is told by its exit status; it follows the error line at once.
    if (start_error && !exit_code) {
        auto until = std::chrono::steady_clock::now() + 1s;
        while (!exit_code && std::chrono::steady_clock::now() < until)
            if (auto event = helper->next_event(200ms); event && event->kind == ProcessEvent::Kind::Terminated)
                exit_code = event->exit_code;
    }
    if (exit_code == 6) {
        std::string reason = start_error.value_or("the sound server refused the recording");
        if (reason.starts_with(kRefusedPrefix)) reason.erase(0, std::string_view(kRefusedPrefix).size());
        start_error = capture_refused_text(reason);
    } else if (exit_code && !start_error && !started) {
        start_error = kStoppedEarly;
    }

    if (start_error || !started) {
        helper->kill();
        release(app, rec);
        emit_state(app, false, start_error);
        return fail(start_error.value_or(kDidNotStart));
    }
    rec->helper = helper;
    auto forwarded = app.tasks().spawn("meeting events", [&app, rec, lines = std::move(lines)](std::stop_token) mutable {
        forward_meeting_events(app, rec, std::move(lines), std::nullopt);
    });
    if (!forwarded) {
        helper->kill();
        release(app, rec);
        emit_state(app, false);
        return fail(forwarded.error().message);
    }
    update_tray_recording_item(app);
    emit_state(app, true);
    return wav.string();
}

}  // namespace

std::string capture_refused_text(const std::string& reason) {
    return "This computer's sound cannot be recorded: " + reason + ". Check that PulseAudio or PipeWire is running.";
}

bool is_meeting_recording(App& app) { return !meeting_slot(app).empty(); }

Result<std::string> start_meeting_recording(App& app, const RecorderLaunch& launch) {
    // The slot is taken before the helper starts, so a second start cannot replace a recording
    // (and leave its helper with no way to be stopped).
    auto rec = std::make_shared<MeetingRecording>();
    if (!meeting_slot(app).put_if_empty(rec)) return fail(kAlreadyRecording);
    auto started = start_reserved(app, rec, launch);
    if (!started) release(app, rec);
    return started;
}

Result<std::string> stop_meeting_recording(App& app) {
    // A recording still starting stays where it is: its start decides its fate.
    auto rec = meeting_slot(app).with([](std::shared_ptr<MeetingRecording>& value) {
        if (!value || !value->helper) return std::shared_ptr<MeetingRecording>();
        return std::exchange(value, nullptr);
    });
    if (!rec) return fail(kNotRecording);
    stop_helper(*rec, kStopWait);
    update_tray_recording_item(app);
    emit_state(app, false, outcome_error(*rec));
    // The file is made empty before the start; the recorder writes into it once sound arrives.
    std::error_code ec;
    auto size = fs::file_size(rec->wav, ec);
    if (ec || size <= kWavHeaderBytes) return fail(kNoAudio);
    if (auto early = cut_short_text(*rec)) return fail(*early);
    return rec->wav.string();
}

HARLUM_MODULE(meeting) {
    reg.command(make_command("meeting_start", Mode::Async, {}, [](App& app) { return start_meeting_recording(app); }));
    reg.command(make_command("meeting_stop", Mode::Async, {}, [](App& app) { return stop_meeting_recording(app); }));
    reg.recording_probe("meeting", &is_meeting_recording);
    reg.tray_action("stop_meeting_recording", [](App& app) {
        auto spawned = app.tasks().spawn("stop meeting", [&app](std::stop_token) {
            if (auto stopped = stop_meeting_recording(app); !stopped)
                log::warn("meetings", "stopping the meeting: {}", stopped.error().message);
        });
        if (!spawned) log::debug("meetings", "stop meeting: {}", spawned.error().message);
    });
    // A recorder must not outlive the program: it is asked to finish, then killed.
    reg.on_quit("meeting", [](App& app) {
        auto rec = meeting_slot(app).with([](std::shared_ptr<MeetingRecording>& value) {
            if (!value || !value->helper) return std::shared_ptr<MeetingRecording>();
            return std::exchange(value, nullptr);
        });
        if (rec) stop_helper(*rec, kQuitWait);
    });
}

}  // namespace harlum
