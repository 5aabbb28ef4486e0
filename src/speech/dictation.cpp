/*
 * Runs a dictation from the microphone to the finished text. A start puts the recording into a
 * shared slot and remembers the focused window under the recording's serial number; a finish takes
 * the recording out of the slot, and that taking decides who handles it when several paths try to
 * end it. The audio is written as a 16 kHz WAV, transcribed and passed through the text steps,
 * then handed back to the caller or pasted and announced by events. Hands-free takes add a
 * background watcher that polls the level and ends the take after silence.
 */
#include "speech/dictation.hpp"

#include <cmath>
#include <condition_variable>
#include <set>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "base/dates.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "app/paste.hpp"
#include "app/shell.hpp"
#include "app/registry.hpp"
#include "app/settings.hpp"
#include "base/temp_files.hpp"
#include "app/tray.hpp"
#include "base/utf8.hpp"
#include "app/vault.hpp"
#include "speech/audio.hpp"
#include "platform/microphone.hpp"
#include "media/wav.hpp"
#include "speech/dictation_text_tools.hpp"

namespace harlum {

namespace {

using namespace std::chrono_literals;

constexpr float kShortestTake = 0.4f;
constexpr const char* kDictationScratch = "dictation";
constexpr std::uint32_t kWavRate = 16000;
constexpr float kSpeechLevel = 0.015f;
constexpr auto kWatchInterval = 150ms;
constexpr unsigned kWatchWindowMs = 300;

// The window that had the focus when the running take started: the text goes there.
struct PasteTarget {
    // The serial ties the window to one recording. Only the latest start is remembered, so an
    // older take gets no window.
    std::uint64_t serial = 0;
    std::optional<FocusTarget> window;
};
std::mutex g_target_mutex;
PasteTarget g_target;

void remember_target(std::uint64_t serial, std::optional<FocusTarget> window) {
    std::lock_guard lock(g_target_mutex);
    g_target = {serial, std::move(window)};
}

std::optional<FocusTarget> target_of(std::uint64_t serial) {
    std::lock_guard lock(g_target_mutex);
    if (g_target.serial != serial) return std::nullopt;
    return g_target.window;
}

void emit_state(App& app, bool recording, bool transcribing, bool cleaning = false) {
    Json payload{{"recording", recording}, {"transcribing", transcribing}};
    if (cleaning) payload["cleaning"] = true;
    emit_event(app, "dictation-state", payload);
}


bool mic_starting(App& app) {
    auto& d = dictation_state(app);
    std::lock_guard lock(d.mutex);
    return d.starting;
}

// Waits until no start is under way for the application.
void wait_for_mic_start(App& app) {
    auto& d = dictation_state(app);
    std::unique_lock lock(d.mutex);
    d.cv.wait(lock, [&] { return !d.starting; });
}

void end_mic_start(App& app) {
    auto& d = dictation_state(app);
    std::lock_guard lock(d.mutex);
    d.starting = false;
    d.cv.notify_all();
}

// Returns null when there is nothing to take. With a serial only that recording is taken and no
// start is waited for; without one a start under way is waited out, so a stop pressed while the
// microphone opens still ends the take.
std::shared_ptr<MicRecording> take_recording(App& app, std::optional<std::uint64_t> serial = std::nullopt) {
    for (;;) {
        // Looked at before the slot: a start that ends in between has filled the slot by then.
        const bool starting = mic_starting(app);
        auto taken = dictation_state(app).recorder.with([&](std::shared_ptr<MicRecording>& slot) -> std::shared_ptr<MicRecording> {
            if (!slot || (serial && slot->serial != *serial)) return nullptr;
            // Check and removal happen in one step, so of several callers one gets the recording
            // and the rest get null.
            return std::exchange(slot, nullptr);
        });
        if (taken || !starting || serial) return taken;
        wait_for_mic_start(app);
    }
}

// A finish that is under way when the application quits ends at its next step.
Result<void> not_quitting(App& app) {
    if (app.tasks().stopping()) return fail("the application is quitting");
    return {};
}

// Everything after the recording was taken out of its slot.
Result<DictationOutcome> finish_taken(App& app, std::shared_ptr<MicRecording> recording) {
    set_dictation_tray_item(app, false);
    emit_state(app, false, true);
    auto audio = stop_recorder(std::move(recording));
    if (!audio) return std::unexpected(audio.error());
    TRY_VOID(not_quitting(app));
    // The lower bound of 1 keeps a rate of 0 from dividing by zero. At 48000 Hz, 19200 samples
    // make 0.4 s and just pass the test below.
    float seconds = static_cast<float>(audio->samples.size()) / static_cast<float>(std::max<std::uint32_t>(audio->sample_rate, 1));
    if (seconds < kShortestTake) {
        emit_state(app, false, false);
        return DictationOutcome{};
    }
    // The user's voice is not kept once it has been read, whatever the outcome.
    auto scratch = TRY(new_scratch_file(kDictationScratch, "wav"));
    const auto& wav = scratch.path();
    TRY(write_dictation_wav(audio->samples, audio->sample_rate, wav));
    TRY_VOID(not_quitting(app));
    std::string engine = setting_string(app, "dictation_engine");
    std::string locale = setting_string(app, "dictation_locale");
    auto asked = std::chrono::steady_clock::now();
    auto transcript = transcribe_wav(app, wav, engine, locale.empty() ? std::nullopt : std::optional(locale), NumberMode::Auto);
    auto recogniser_time = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    // Sent before the result is looked at, so the transcribing state ends on failure too.
    emit_state(app, false, false);
    if (!transcript) return std::unexpected(transcript.error());
    TRY_VOID(not_quitting(app));
    if (transcript->is_object() && transcript->value("noSpeech", false)) {
        DictationOutcome silent;
        silent.no_speech = true;
        return silent;
    }
    auto text_member = json_string(*transcript, "text");
    std::string text(text::trim(text_member.value_or("")));
    // The order matters: rules, then snippets, then the language model, then code mode, each
    // working on the text the one before left. Code mode comes last, so the model sees spoken
    // words and cannot rewrite the symbols made from them.
    text = apply_replacement_rules(app, std::move(text));
    text = dictation_snippets(app, std::move(text));
    bool cleaned = false;
    if (!text.empty() && setting_bool(app, "dictation_cleanup")) {
        std::string model = setting_string(app, "cleanup_model");
        if (!model.empty() && !app.tasks().stopping()) {
            emit_state(app, false, true, true);
            // Cleanup is optional: an error or an empty answer keeps the text as it was, and the
            // history line then says it was not cleaned.
            if (auto better = dictation_cleanup(app, text, model); better && !better->empty()) {
                text = std::move(*better);
                cleaned = true;
            }
        }
    }
    if (!text.empty() && setting_bool(app, "dictation_code_mode")) text = dictation_code_mode(std::move(text));
    TRY_VOID(not_quitting(app));
    HistoryEntry line{static_cast<std::int64_t>(std::time(nullptr)), text, engine, false, seconds, cleaned};
    return DictationOutcome{text, line, recogniser_time};
}

// Finishes a taken recording and pastes its text. It returns nothing: a failure is logged and sent
// to the page as an event.
void deliver_taken(App& app, std::shared_ptr<MicRecording> recording) {
    auto taken = std::chrono::steady_clock::now();
    // Read now, because the next line moves the recording away and its serial with it.
    auto target = target_of(recording->serial);
    auto outcome = finish_taken(app, std::move(recording));
    // Once the application quits nothing is typed into whatever window has the focus.
    if (app.tasks().stopping()) {
        log::info("dictation", "the dictation was not delivered: the application is quitting");
        return;
    }
    if (!outcome) {
        log::warn("dictation", "dictation failed: {}", outcome.error().message);
        emit_state(app, false, false);
        emit_event(app, "dictation-error", Json{{"message", outcome.error().message}});
        return;
    }
    bool pasted = false;
    if (!outcome->text.empty()) {
        auto r = paste_text(app, outcome->text, target);
        pasted = r && *r;
        auto total = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - taken);
        log::debug("dictation", "paste sent {} ms after the finish began: recogniser {} ms, everything else {} ms", total.count(),
                   outcome->recogniser_time.count(), (total - outcome->recogniser_time).count());
    }
    if (outcome->line) {
        outcome->line->pasted = pasted;
        if (auto r = append_history_entry(*outcome->line); !r) log::warn("dictation", "history line not written: {}", r.error().message);
    }
    Result<void> daily;
    if (!outcome->text.empty() && setting_bool(app, "dictation_save_daily")) daily = append_daily_dictation(app, outcome->text);
    log::info("dictation", "delivered {} bytes of text, pasted: {}", outcome->text.size(), pasted);
    Json result{{"text", outcome->text}, {"pasted", pasted}};
    if (outcome->no_speech) result["message"] = kNoSpeech;
    emit_event(app, "dictation-result", result);
    // After the result, whose message would otherwise take this one's place on the page.
    if (!daily) emit_event(app, "dictation-error", Json{{"message", daily.error().message}});
}

// Polls the recording with this serial number until it should end; a later recording (after
// this one was finished by another path) is never touched.
void watch_hands_free_dictation(App& app, std::uint64_t serial) {
    HandsFreeWatch watch;
    for (;;) {
        if (!sleep_unless_stopped(app.tasks().stop_token(), kWatchInterval)) return;
        struct Reading {
            float level, seconds;
        };
        // Level and length are copied out so that the decision and the finish run outside this
        // callback; take_recording goes into the slot again.
        auto reading = dictation_state(app).recorder.with([&](std::shared_ptr<MicRecording>& slot) -> std::optional<Reading> {
            if (!slot || slot->serial != serial) return std::nullopt;
            return Reading{recording_level(*slot, kWatchWindowMs), recording_seconds(*slot)};
        });
        if (!reading) return;
        if (!hands_free_should_finish(watch, reading->level, reading->seconds, std::chrono::steady_clock::now())) continue;
        if (auto recording = take_recording(app, serial)) deliver_taken(app, std::move(recording));
        return;
    }
}

}  // namespace

DictationState& dictation_state(App& app) { return app.feature_state<DictationState>(); }

// The start flag is read first: a start that ends between the two reads has filled the slot by
// then, so it is not missed. The other order could report no dictation in that gap.
bool is_dictating(App& app) { return mic_starting(app) || !dictation_state(app).recorder.empty(); }

void set_dictation_tray_item(App& app, bool recording) {
    app.shell().set_menu_item_text("dictate", recording ? "Stop dictating" : "Dictate now");
}

// Succeeds without doing anything when a take is running or starting, so a success does not prove
// that this call opened the recording.
Result<void> start_dictation_recording(App& app) {
    // Read before the microphone starts, while the user's application still has the focus.
    auto focused = app.shell().focused_window();
    // One start at a time and none while a recording runs, so two presses never open two
    // recordings. The start itself runs without any lock held.
    auto& d = dictation_state(app);
    {
        std::lock_guard lock(d.mutex);
        if (d.starting || !d.recorder.empty()) return {};
        d.starting = true;
    }
    auto recording = start_microphone();
    std::optional<std::uint64_t> serial;
    if (recording) {
        // Kept aside since the recording is moved into the slot on the next line and may be taken
        // by another thread at once.
        serial = (*recording)->serial;
        dictation_state(app).recorder.replace(std::move(*recording));
    }
    // Only after the slot is filled: take_recording, woken by this, looks into the slot again and
    // would otherwise find it empty. It runs after a failed start too, or the waiters would never
    // be released.
    end_mic_start(app);
    if (!recording) return std::unexpected(recording.error());
    remember_target(*serial, focused ? std::optional(*focused) : std::nullopt);
    set_dictation_tray_item(app, true);
    emit_state(app, true, false);
    return {};
}

// The finish for callers that want the text back: it neither pastes nor writes history, which is
// left to the caller.
Result<DictationOutcome> finish_dictation(App& app) {
    auto recording = take_recording(app);
    if (!recording) return fail("not recording");
    return finish_taken(app, std::move(recording));
}

void finish_and_deliver_dictation(App& app) {
    // Whoever takes the recording out of the slot finishes it; a finish that comes second has
    // nothing to do and stays silent.
    if (auto recording = take_recording(app)) deliver_taken(app, std::move(recording));
}

Result<void> start_hands_free_dictation(App& app) {
    TRY_VOID(start_dictation_recording(app));
    // The start returns no serial, so it is read from the slot; an empty slot means another path
    // has already taken the recording.
    auto serial = dictation_state(app).recorder.with(
        [](std::shared_ptr<MicRecording>& slot) -> std::optional<std::uint64_t> {
            if (!slot) return std::nullopt;
            return slot->serial;
        });
    if (!serial) return {};
    // Without its watcher the take would never end by itself: then it ends now.
    auto watching = app.tasks().spawn("hands-free dictation watcher",
                                      [&app, s = *serial](std::stop_token) { watch_hands_free_dictation(app, s); });
    if (!watching) {
        if (auto recording = take_recording(app, *serial)) (void)stop_recorder(std::move(recording));
        set_dictation_tray_item(app, false);
        emit_state(app, false, false);
        return std::unexpected(watching.error());
    }
    return {};
}

// Decides from one reading whether the take is over, keeping what it needs between calls in
// `watch`. Three cases end it: more than 60 s in all, more than 1.4 s of quiet after speech, or
// more than 6 s without any speech.
bool hands_free_should_finish(HandsFreeWatch& watch, float level, float seconds, std::chrono::steady_clock::time_point now) {
    bool loud = level > kSpeechLevel;
    std::chrono::duration<double> silence{0};
    if (loud) {
        watch.heard = true;
        watch.silence_start.reset();
    } else {
        // Set at the first quiet reading only and cleared by a loud one, so short pauses do not
        // add up. With readings 150 ms apart, the tenth after the first quiet one stands at 1500
        // ms and ends the take.
        if (!watch.silence_start) watch.silence_start = now;
        silence = now - *watch.silence_start;
    }
    if (seconds > 60.0f) return true;
    if (watch.heard && !loud && silence > 1400ms) return true;
    return !watch.heard && seconds > 6.0f;
}

// Interpolates linearly between neighbouring samples. At 48000 Hz the step is 3, so 48000 samples
// become 16000 and each third one is used; at 8000 Hz the step is 0.5 and every second output lies
// halfway between two samples.
std::vector<std::int16_t> resample_to_16k(std::span<const float> samples, std::uint32_t rate) {
    double r = static_cast<double>(rate) / kWavRate;
    size_t n = samples.size();
    size_t m = r > 0 ? static_cast<size_t>(std::floor(static_cast<double>(n) / r)) : 0;
    std::vector<std::int16_t> out;
    out.reserve(m);
    for (size_t i = 0; i < m; ++i) {
        double p = r * static_cast<double>(i);
        size_t k = static_cast<size_t>(std::floor(p));
        float a = k < n ? samples[k] : 0.0f;
        float b = k + 1 < n ? samples[k + 1] : a;
        out.push_back(pcm16_from_float(a + (b - a) * static_cast<float>(p - static_cast<double>(k))));
    }
    return out;
}

Result<float> write_dictation_wav(std::span<const float> samples, std::uint32_t rate, const std::filesystem::path& path) {
    auto pcm = resample_to_16k(samples, rate);
    TRY_VOID(write_wav_pcm16(path, 1, kWavRate, pcm));
    return static_cast<float>(pcm.size()) / static_cast<float>(kWavRate);
}

// Plain, case-sensitive replacement, one rule after the other, so a later rule also sees what an
// earlier one wrote: a to b and then b to c turns "a" into "c". An empty `to` deletes the match.
std::string apply_replacement_rules(const Json& rules, std::string text) {
    if (!rules.is_array()) return text;
    for (const auto& rule : rules) {
        auto from = json_string(rule, "from");
        auto to = json_string(rule, "to");
        // An empty `from` would match at every position without moving forward, and the loop below
        // would not end.
        if (!from || from->empty() || !to) continue;
        std::string out;
        size_t pos = 0;
        // The search goes on behind the match in the old text, so a rule never works on its own
        // output: a to aa makes "aa" of "a" and stops.
        for (size_t hit; (hit = text.find(*from, pos)) != std::string::npos; pos = hit + from->size()) {
            out.append(text, pos, hit - pos);
            out += *to;
        }
        out.append(text, pos);
        text = std::move(out);
    }
    return text;
}

std::string apply_replacement_rules(App& app, std::string text) {
    auto rules = setting_value(app, "replacement_rules");
    return rules ? apply_replacement_rules(*rules, std::move(text)) : text;
}

Result<void> append_daily_dictation(App&, const std::string& text) {
    // The clock is read once, so the time in the line, the note and its heading belong to the same
    // day even around midnight.
    auto now = dates::local_now();
    auto line = "- " + dates::format(now, "%H:%M") + " " + std::string(text::trim(text));
    auto root = harlum::ensure_vault();
    auto added = root ? harlum::append_to_note_file(harlum::daily_note_path(*root, now), line, harlum::daily_note_heading(now))
                      : Result<void>(std::unexpected(root.error()));
    // The dictation itself is done and pasted; only the note misses its line.
    if (!added) {
        log::warn("dictation", "the dictation was not added to today's note: {}", added.error().message);
        return fail(added.error().kind, "The dictation was not added to today's note: " + added.error().message);
    }
    return {};
}

HARLUM_MODULE(dictation) {
    reg.tray_action("dictate", [](App& app) {
        if (is_dictating(app)) {
            // Finishing includes the transcription, so it runs as a task and the tray action need
            // not wait for it.
            auto started = app.tasks().spawn("dictation finish", [&app](std::stop_token) { finish_and_deliver_dictation(app); });
            if (!started) log::debug("dictation", "dictation finish: {}", started.error().message);
            return;
        }
        if (auto r = start_hands_free_dictation(app); !r) log::warn("dictation", "dictation did not start: {}", r.error().message);
    });
    reg.command(make_command("dictation_start", Mode::Sync, {}, [](App& app) { return start_dictation_recording(app); }));
    // A start without a key held or a stop to come from the page: it ends by itself, like the menu's.
    reg.command(make_command("dictation_hands_free", Mode::Sync, {}, [](App& app) { return start_hands_free_dictation(app); }));
    // Hands the text back to the caller without pasting it, so the entry goes into the history as
    // finish_taken built it.
    reg.command(make_command("dictation_stop", Mode::Async, {}, [](App& app) -> Result<std::string> {
        auto outcome = TRY(finish_dictation(app));
        if (outcome.line)
            if (auto r = append_history_entry(*outcome.line); !r) log::warn("dictation", "history line not written: {}", r.error().message);
        return outcome.text;
    }));
}

}  // namespace harlum
