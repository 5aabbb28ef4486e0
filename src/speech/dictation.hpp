#pragma once
// Dictation from microphone to text: the recording lives in the application's dictation state
// while it runs; finishing takes it out, writes a 16 kHz WAV file,
// transcribes it and passes the text through the replacement rules and the text tools. The
// delivering finish (shortcut release, hands-free watcher, menu item) then pastes the text,
// records it in the history and optionally in today's daily note.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/slot.hpp"
#include "base/json_fwd.hpp"
#include "base/result.hpp"
#include "speech/history.hpp"

namespace harlum {

class App;
struct MicRecording;

struct DictationOutcome {
    std::string text;
    // The history line without `pasted`; none for a take shorter than 0.4 s.
    std::optional<HistoryEntry> line;
    std::chrono::milliseconds recogniser_time{0};  // for the timing log
    bool no_speech = false;  // the take held no sound loud enough to be speech
};

// What a take with no speech in it says instead of text.
inline constexpr const char* kNoSpeech = "No speech detected";

// The application's dictation: the running recording, and whether its microphone is starting.
// The microphone takes up to 6 s to start, so it starts outside the recorder slot's lock; a
// finish that comes meanwhile waits for the start here and then takes the new recording.
struct DictationState {
    std::mutex mutex;
    std::condition_variable cv;
    bool starting = false;
    Slot<std::shared_ptr<MicRecording>> recorder;
};
DictationState& dictation_state(App& app);

Result<void> start_dictation_recording(App& app);
// Fails with "not recording" when nothing records.
Result<DictationOutcome> finish_dictation(App& app);
// Finishes, pastes, records and reports through events. Does nothing when nothing records.
void finish_and_deliver_dictation(App& app);
// Starts a recording (or keeps the running one) that ends by itself after silence.
Result<void> start_hands_free_dictation(App& app);
bool is_dictating(App& app);
void set_dictation_tray_item(App& app, bool recording);

// The samples at 16 kHz (linear interpolation), clamped and scaled to 16-bit.
std::vector<std::int16_t> resample_to_16k(std::span<const float> samples, std::uint32_t rate);
// Writes a 16 kHz mono 16-bit WAV file; the length of the written audio in seconds.
Result<float> write_dictation_wav(std::span<const float> samples, std::uint32_t rate, const std::filesystem::path& path);

std::string apply_replacement_rules(const Json& rules, std::string text);
std::string apply_replacement_rules(App& app, std::string text);
// Appends "- HH:MM text" to Daily/<date>.md in the vault; a failure is logged and answered, for the
// page to be told (the dictation itself is done).
Result<void> append_daily_dictation(App& app, const std::string& text);

// The hands-free watcher's memory between two polls.
struct HandsFreeWatch {
    bool heard = false;
    std::optional<std::chrono::steady_clock::time_point> silence_start;
};
// Takes one poll's level and recorded length; true when the dictation should end now.
bool hands_free_should_finish(HandsFreeWatch& watch, float level, float seconds, std::chrono::steady_clock::time_point now);

}  // namespace harlum
