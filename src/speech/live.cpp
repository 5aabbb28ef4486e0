/*
 * Runs live captions: a native helper listens and writes JSON lines, a reader task turns them into
 * events for the page, and a second task translates finished captions when asked. A start ends the
 * previous run, opens the window, starts the helper, records it in LiveState under a new
 * generation number and spawns the reader, which lasts until the helper has terminated. A task
 * whose generation is no longer current drops its results, so a late line from an old run does not
 * show up in a new one. Stopping asks through a stop file first and kills the helper after a grace
 * period.
 */
#include "speech/live.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/native_helper.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "app/shell.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "engines/chat.hpp"

namespace harlum {
namespace {

using namespace std::chrono_literals;

// Locks live.mutex itself, so callers must not hold it. The answer can be out of date as soon as
// it is returned.
bool is_current(App& app, std::uint64_t generation) {
    auto& live = live_state(app);
    std::lock_guard lock(live.mutex);
    return live.generation == generation;
}

// What the helper lacked, when its last failure said so, names the cause; else its exit code does.
std::string exit_message(int code, std::string_view missing) {
    // Tested before the exit code, so a named missing sound server wins whatever the helper
    // returned.
    if (missing == lacks::kSoundServer)
        return "No sound server answered, so live captions cannot hear anything. Check that PulseAudio or PipeWire is running.";
    // A missing microphone borrows the text of exit code 7.
    if (missing == lacks::kMicrophone) code = 7;
    switch (code) {
        case 3: return "Speech recognition is not available to Harlum on this computer.";
        case 6: return "This computer's sound cannot be captured. Check that the sound server (PulseAudio or PipeWire) is running.";
        case 7: return "The microphone is not available. Check that a microphone is connected and selected in the sound settings.";
        default: return "Live captions stopped before they started.";
    }
}

// A caption failure for the page, with what this computer lacks for captions when that is known.
Json caption_error(std::string text, const std::string& missing) {
    Json event{{"kind", "error"}, {"text", std::move(text)}};
    if (!missing.empty()) event["missing"] = missing;
    return event;
}

// Finals wait here for their translation, one at a time in arrival order, so that the captions
// themselves never wait for the model.
struct TranslationQueue {
    // Guards `finals` and `closed`, which the reader task writes and the translation task reads.
    std::mutex mutex;
    // The _any variant is needed because pop waits with a stop token, which
    // std::condition_variable cannot do.
    std::condition_variable_any ready;
    std::deque<std::string> finals;
    bool closed = false;

    void push(std::string text) {
        {
            std::lock_guard lock(mutex);
            finals.push_back(std::move(text));
        }
        // One wake-up is enough, since translate_loop is the only one to pop.
        ready.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_one();
    }
    // Blocks until there is text, the queue is closed or a stop is requested. Text still waiting
    // is handed out even after a close or stop; nullopt comes only once the queue is empty.
    std::optional<std::string> pop(std::stop_token stop) {
        std::unique_lock lock(mutex);
        ready.wait(lock, stop, [&] { return !finals.empty() || closed; });
        if (finals.empty()) return std::nullopt;
        auto text = std::move(finals.front());
        finals.pop_front();
        return text;
    }
};

void translate_loop(App& app, std::shared_ptr<TranslationQueue> queue, std::uint64_t generation, std::string language,
                    std::string model, std::stop_token stop) {
    while (auto text = queue->pop(stop)) {
        std::vector<ChatMessage> messages{
            {"system", "Translate the following live caption into " + language + ". Output only the translation."},
            {"user", *text}};
        auto answer = run_chat(app, api_request_id("cap-"), model, std::move(messages), 0.1f);
        // Asked after the model has answered, because a new run may have begun during the wait;
        // its captions must not receive this translation.
        if (!is_current(app, generation)) continue;
        // `original` carries the caption that was translated, since the translation arrives later
        // than the caption itself.
        if (answer) emit_event(app, "captions", Json{{"kind", "translation"}, {"text", strip_think_block(*answer)}, {"original", *text}});
        else emit_event(app, "captions", Json{{"kind", "error"}, {"text", answer.error().message}});
    }
}

// What a run has seen of its helper's lines.
struct RunSeen {
    bool started = false;
    bool stopped = false;        // the helper said it stopped
    bool error_at_end = false;   // its last line named a failure
    std::string missing;         // what its last failure said this computer lacks
};

// Why a helper that was running ended without being asked to, or nothing when it ended as it says.
std::optional<std::string> death_text(const RunSeen& seen, int exit_code, int signal) {
    // A helper that never started is covered by exit_message in caption_task, so the two messages
    // do not both appear.
    if (!seen.started || seen.stopped) return std::nullopt;
    if (signal != 0) return "Live captions stopped: the captions helper was ended by signal " + std::to_string(signal) + ".";
    // When the last line already named a failure the page has its reason, and the exit status
    // would only repeat it. A signal is reported regardless.
    if (exit_code != 0 && !seen.error_at_end)
        return "Live captions stopped: the captions helper failed (exit status " + std::to_string(exit_code) + ").";
    return std::nullopt;
}

// One line may carry several of these keys, and they are handled in turn. Lines of an outdated run
// are dropped whole.
void handle_line(App& app, const Json& line, RunSeen& seen, std::uint64_t generation, TranslationQueue* translations) {
    if (!line.is_object() || !is_current(app, generation)) return;
    // Cleared for each line, so the flag holds at the end only if the very last line was a
    // failure.
    seen.error_at_end = false;
    if (auto partial = line.find("partial"); partial != line.end() && partial->is_string())
        emit_event(app, "captions", Json{{"kind", "partial"}, {"text", *partial}});
    // The key "final" only marks the line; the caption is in "text". A blank caption ends the
    // handling of the line.
    if (line.contains("final")) {
        std::string text(text::trim(json_string(line, "text").value_or("")));
        if (text.empty()) return;
        emit_event(app, "captions", Json{{"kind", "final"}, {"text", text}});
        // Queued after the event is sent, so the page has the caption before its translation.
        if (translations) translations->push(text);
    }
    if (auto error = line.find("error"); error != line.end() && error->is_string()) {
        seen.missing = json_string(line, "missing").value_or("");
        emit_event(app, "captions", caption_error(*error, seen.missing));
        seen.error_at_end = true;
    }
    if (auto event = line.find("event"); event != line.end() && event->is_string()) {
        std::string phase = *event;
        if (phase == "started") seen.started = true;
        if (phase == "stopped") seen.stopped = true;
        // Each phase other than "stopped" counts as running.
        emit_event(app, "captions-state", Json{{"running", phase != "stopped"}, {"phase", phase}});
    }
    if (auto level = line.find("level"); level != line.end() && level->is_number()) {
        double v = level->get<double>();
        // JSON has no NaN or infinity, so such a level is sent as null.
        emit_event(app, "captions-level", Json{{"level", std::isfinite(v) ? Json(v) : Json(nullptr)}});
    }
}

// The helper receives these values as command-line arguments, where a leading dash could pass for
// an option. An unset value is accepted.
bool refused_option(const std::optional<std::string>& value) { return value && value->starts_with('-'); }

// An empty string counts as not given, so start_live_captions leaves the matching argument out.
std::optional<std::string> given(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

Result<void> open_captions_window(App& app) {
    auto& shell = app.shell();
    // An existing window is only shown again; size and position are worked out when it is first
    // opened.
    if (shell.window_exists("captions")) {
        (void)shell.show_window("captions");
        return {};
    }
    auto monitor = shell.primary_monitor();
    auto place = monitor ? captions_placement(monitor->x, monitor->y, monitor->width, monitor->height)
                         : captions_placement(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    WindowSpec spec;
    spec.label = "captions";
    spec.title = "Live captions";
    spec.width = place.width;
    spec.height = place.height;
    spec.decorations = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.on_every_workspace = true;
    spec.position = std::pair{place.x, place.y};
    if (auto opened = shell.open_window(spec); !opened) return fail("cannot open captions window: " + opened.error().message);
    return {};
}

// The captions window is on screen only while captions run: left up after a stop or a failed
// start, its empty strip would go on saying it listens.
void hide_captions_window(App& app) {
    if (app.shell().window_exists("captions")) (void)app.shell().hide_window("captions");
}

// Ends the running helper, if any, leaving the window to the caller.
void end_captions_run(App& app) {
    // Taking the stop file and the helper empties their slots. The second tells caption_task that
    // the end was asked for, and a repeated stop finds nothing left to do.
    if (auto stop_file = live_state(app).stop_file.take()) (void)write_stop_file(*stop_file, "stop");
    if (auto helper = live_state(app).process.take()) {
        (void)app.tasks().spawn_after("captions kill", 600ms, [helper](std::stop_token) {
            if (helper->running()) helper->kill();
        });
    }
    // Sent even when nothing was running.
    emit_event(app, "captions-state", Json{{"running", false}});
}

}  // namespace

// Places the window centred near the lower edge, 60 % of the screen wide but at least 640. A 1920
// x 1080 screen at 0, 0 gives a width of 1152, x = 384 and y = 870.
CaptionsPlacement captions_placement(std::optional<int> left, std::optional<int> top, std::optional<int> width,
                                     std::optional<int> height) {
    constexpr int kHeight = 150;
    // Without a usable screen size a width of 1440 is assumed, which gives a window 864 wide at x
    // = 288.
    if (!width || !height || *width <= 0 || *height <= 0) {
        int w = std::max(static_cast<int>(0.6 * 1440), 640);
        return {(1440 - w) / 2, 690, w, kHeight};
    }
    int w = std::max(static_cast<int>(0.6 * *width), 640);
    // The screen's own origin is added, so the window lands on that screen when it does not begin
    // at 0, 0.
    return {left.value_or(0) + (*width - w) / 2, top.value_or(0) + *height - 210, w, kHeight};
}

LiveState& live_state(App& app) { return app.feature_state<LiveState>(); }

// Raising the number makes a running caption_task outdated. start_live_captions does the same step
// itself, because it must fill the slots under the same lock.
std::uint64_t next_caption_generation(App& app) {
    auto& live = live_state(app);
    std::lock_guard lock(live.mutex);
    return ++live.generation;
}

// Reads the helper until it terminates, then reports how the run ended. Translation needs both a
// language and a model; with one of them missing the captions run without it.
void caption_task(App& app, std::shared_ptr<Process> helper, std::uint64_t generation, std::optional<std::string> translate_to,
                  std::optional<std::string> model) {
    std::shared_ptr<TranslationQueue> translations;
    if (translate_to && model) {
        translations = std::make_shared<TranslationQueue>();
        auto spawned = app.tasks().spawn("caption translation", [&app, translations, generation, language = *translate_to,
                                                                  m = *model](std::stop_token stop) {
            translate_loop(app, translations, generation, language, m, stop);
        });
        // With no task to empty the queue, captions go on untranslated instead of piling up in it.
        if (!spawned) translations.reset();
    }
    // Output arrives in chunks that may end in the middle of a line, so pieces are held until the
    // line is complete.
    LineSplitter lines;
    RunSeen seen;
    int exit_code = -1, signal = 0;
    auto stop = app.tasks().stop_token();
    for (;;) {
        // The timeout lets the loop notice a quit while the helper is silent; the stop request is
        // looked at only when no event came.
        auto event = helper->next_event(200ms);
        if (!event) {
            // Quitting: the helper is killed, and its termination ends the loop.
            if (stop.stop_requested()) helper->kill();
            continue;
        }
        if (event->kind == ProcessEvent::Kind::Stdout) {
            // Lines that are not valid JSON are skipped.
            for (const auto& piece : lines.push(event->data))
                if (auto parsed = parse_json(piece)) handle_line(app, *parsed, seen, generation, translations.get());
        } else if (event->kind == ProcessEvent::Kind::Stderr) {
            auto text = text::trim(event->data);
            if (!text.empty()) log::warn("live", "live-captions: {}", text);
        } else if (event->kind == ProcessEvent::Kind::Terminated) {
            // The last line may lack its line break; it is still handled before the exit status is
            // judged, since it can name the failure.
            if (auto rest = lines.finish())
                if (auto parsed = parse_json(*rest)) handle_line(app, *parsed, seen, generation, translations.get());
            exit_code = event->exit_code;
            signal = event->signal;
            break;
        }
    }
    // The translation task works through what is still queued and then ends.
    if (translations) translations->close();
    auto& live = live_state(app);
    // Held to the end of the function, so a start cannot record its helper between this check and
    // the clearing of the slots. is_current must not be called directly from here on.
    std::lock_guard lock(live.mutex);
    if (live.generation != generation) return;
    if (!seen.started) emit_event(app, "captions", caption_error(exit_message(exit_code, seen.missing), seen.missing));
    // A helper still in its slot was not stopped by us: a crash must not pass for a normal stop.
    bool asked_to_stop = live_state(app).process.get() != helper || stop.stop_requested();
    if (auto died = death_text(seen, exit_code, signal); died && !asked_to_stop) {
        log::warn("live", "{}", *died);
        emit_event(app, "captions", Json{{"kind", "error"}, {"text", *died}});
    }
    emit_event(app, "captions-state", Json{{"running", false}, {"phase", "stopped"}});
    // The run is over: its slots no longer name a live helper.
    if (live_state(app).process.get() == helper) {
        live_state(app).process.take();
        live_state(app).stop_file.take();
    }
    // On the main thread, where starts run: a start that came meanwhile keeps its window.
    if (!stop.stop_requested())
        app.shell().post_to_main([&app, generation] {
            if (is_current(app, generation)) hide_captions_window(app);
        });
}

// The generation is not raised, so the reader still passes on the helper's last lines and the
// final state.
void stop_live_captions(App& app) {
    end_captions_run(app);
    hide_captions_window(app);
}

Result<void> start_live_captions(App& app, const LiveOptions& options) {
    // Checked before anything is ended, so a refused option leaves running captions alone.
    if (refused_option(options.source) || refused_option(options.locale))
        return fail("The source and the language may not begin with \"-\".");
    end_captions_run(app);
    TRY_VOID(open_captions_window(app));
    auto stop_file = TRY(new_scratch_file("live", "stop")).keep();
    std::error_code ec;
    // Only the free path is wanted: the file is removed now, and it appears again when a stop is
    // requested through write_stop_file.
    std::filesystem::remove(stop_file, ec);
    std::vector<std::string> args = {"--source", options.source, "--stop-file", stop_file.string()};
    if (options.locale) args.insert(args.end(), {"--locale", *options.locale});
    if (auto vocab = setting_string(app, "vocabulary"); !vocab.empty()) args.insert(args.end(), {"--vocab", vocab});
    auto helper = TRY(start_native_helper(app, "live-captions", args));
    std::uint64_t generation = 0;
    {
        auto& live = live_state(app);
        // The number and both slots change under one lock. A reader that is just ending either
        // clears its own slots before this or finds the new number and leaves these alone.
        std::lock_guard lock(live.mutex);
        generation = ++live.generation;
        live_state(app).process.replace(helper);
        live_state(app).stop_file.replace(stop_file);
    }
    // Sent before the reader is spawned, so it comes ahead of the events the reader sends.
    emit_event(app, "captions-state", Json{{"running", true}, {"source", options.source},
                                           {"translate", options.translate_to ? Json(*options.translate_to) : Json(nullptr)}});
    auto spawned = app.tasks().spawn("captions reader", [&app, helper, generation, t = options.translate_to, m = options.model](std::stop_token) {
        caption_task(app, helper, generation, t, m);
    });
    if (!spawned) {
        // Without a reader no one would take the helper's output or notice its end, so it is not
        // left running.
        helper->kill();
        return std::unexpected(spawned.error());
    }
    return {};
}

HARLUM_MODULE(live) {
    reg.command(make_command("live_start", Mode::Sync, {"source", "locale", "translateTo", "model"},
                             [](App& app, std::string source, std::optional<std::string> locale, std::optional<std::string> translate_to,
                                std::optional<std::string> model) -> Result<void> {
                                 return start_live_captions(app, {source, given(locale), given(translate_to), given(model)});
                             }));
    reg.command(make_command("live_stop", Mode::Sync, {}, [](App& app) -> Result<void> {
        stop_live_captions(app);
        return {};
    }));
    reg.command(make_command("live_close_overlay", Mode::Sync, {}, [](App& app) -> Result<void> {
        stop_live_captions(app);
        // A stop only hides the window; this command also closes it, so the next start opens and
        // places a new one.
        if (app.shell().window_exists("captions")) (void)app.shell().close_window("captions");
        return {};
    }));
    reg.on_quit("live captions", [](App& app) {
        // The stop file lets the helper finish; the kill catches one that does not.
        if (auto stop_file = live_state(app).stop_file.take()) (void)write_stop_file(*stop_file, "stop");
        if (auto helper = live_state(app).process.take()) {
            // Waits right here for up to 600 ms, where end_captions_run leaves the waiting to a
            // task.
            helper->wait(600ms);
            helper->kill();
        }
    });
}

}  // namespace harlum
