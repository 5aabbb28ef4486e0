#include "speech/memo.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/registry.hpp"
#include "app/slot.hpp"
#include "app/vault.hpp"
#include "base/json.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "media/wav.hpp"
#include "platform/microphone.hpp"
#include "speech/dictation.hpp"

namespace harlum {

namespace {

constexpr std::size_t kMemoPeaks = 96;
constexpr double kShortestMemo = 0.4;

Json number_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json peaks_json(const std::vector<float>& peaks) {
    Json out = Json::array();
    for (float p : peaks) out.push_back(number_json(p));
    return out;
}

// The application's memo: its recording, and the mark of a start under way. The start takes up
// to 6 s, so it runs outside the recorder slot's lock; the mark refuses a second start
// meanwhile, and a stop or a cancel makes it drop what it opens (a stop answers at once: it runs
// on the main thread).
struct MemoState {
    std::mutex mutex;
    std::optional<bool> starting;  // true once cancelled
    Slot<std::shared_ptr<MicRecording>> recorder;
};

MemoState& memo_state(App& app) { return app.feature_state<MemoState>(); }

Result<void> memo_start(App& app) {
    auto& memo = memo_state(app);
    {
        // The mark is looked at before the slot, always in this order.
        std::lock_guard lock(memo.mutex);
        if (memo.starting || !memo.recorder.empty()) return fail("A voice memo is already recording.");
        memo.starting = false;
    }
    auto recording = start_microphone();
    std::shared_ptr<MicRecording> dropped;
    {
        std::lock_guard lock(memo.mutex);
        bool cancelled = *std::exchange(memo.starting, std::nullopt);
        if (recording && cancelled) dropped = std::move(*recording);
        else if (recording) memo.recorder.replace(std::move(*recording));
    }
    // Ending a capture waits for its stream: never under the lock.
    dropped.reset();
    if (!recording) return std::unexpected(recording.error());
    return {};
}

// Takes the recording. A start still under way is cancelled instead: waiting for the microphone
// would hold the caller for seconds, and nothing was recorded yet.
Result<std::shared_ptr<MicRecording>> take_memo(App& app) {
    auto& memo = memo_state(app);
    std::lock_guard lock(memo.mutex);
    if (memo.starting) {
        memo.starting = true;
        return fail(ErrorKind::cancelled, "The microphone was still starting, so nothing was recorded.");
    }
    return memo.recorder.take();
}

void memo_cancel(App& app) {
    auto& memo = memo_state(app);
    {
        std::lock_guard lock(memo.mutex);
        if (memo.starting) memo.starting = true;
    }
    // Dropping the recording ends its capture; the samples are discarded.
    memo.recorder.take();
}

Json memo_level(App& app) {
    auto recording = memo_state(app).recorder.get();
    if (!recording) return Json{{"recording", false}, {"seconds", 0.0}, {"level", 0.0}};
    return Json{{"recording", true},
                {"seconds", number_json(recording_seconds(*recording))},
                {"level", number_json(recording_level(*recording, 180))}};
}

// A memo that cannot go where it belongs is kept in the recordings folder rather than lost (not
// in the scratch folder, which the next start empties).
Error keep_in_scratch(const CapturedAudio& audio, const Error& why) {
    auto scratch = recording_file_path("memo", "wav");
    if (!scratch) return why;
    if (!write_dictation_wav(audio.samples, audio.sample_rate, *scratch)) return why;
    return Error{why.message + " The recording was kept in " + scratch->string() + "."};
}

Result<Json> memo_stop(App& app, const std::optional<std::string>& given) {
    auto recording = TRY(take_memo(app));
    if (!recording) return fail("Nothing is recording.");
    auto audio = TRY(stop_recorder(std::move(recording)));
    std::string title = given && !text::trim(*given).empty() ? *given : std::string("Voice memo");
    // Written whole to a scratch file first; the vault gets the finished memo or nothing.
    auto scratch = new_scratch_file("memo", "wav");
    if (!scratch) return std::unexpected(keep_in_scratch(audio, scratch.error()));
    auto seconds = write_dictation_wav(audio.samples, audio.sample_rate, scratch->path());
    if (!seconds) return std::unexpected(keep_in_scratch(audio, seconds.error()));
    if (*seconds < kShortestMemo) return fail("That memo was too short to keep.");
    auto placed = harlum::place_attachment(title, "wav", scratch->path());
    if (!placed) return std::unexpected(keep_in_scratch(audio, placed.error()));
    const auto* path = &*placed;
    // The file is saved; an outline that cannot be drawn must not make the memo look lost.
    auto peaks = compute_audio_peaks(*path, kMemoPeaks);
    std::string name = path->filename().string();
    return Json{{"path", harlum::path_text(*path)},
                {"rel", name.empty() ? std::string() : "Attachments/" + name},
                {"seconds", number_json(*seconds)},
                {"peaks", peaks ? peaks_json(peaks->peaks) : Json::array()},
                {"title", title}};
}

}  // namespace

HARLUM_MODULE(memo) {
    // The microphone takes up to 6 s to start: not on the main thread, which the page's other
    // commands need meanwhile.
    reg.command(make_command("note_record_start", Mode::Async, {}, [](App& app) -> Result<void> { return memo_start(app); }));
    reg.command(make_command("note_record_level", Mode::Sync, {}, [](App& app) -> Result<Json> { return memo_level(app); }));
    reg.command(make_command("note_record_cancel", Mode::Sync, {}, [](App& app) -> Result<void> {
        memo_cancel(app);
        return {};
    }));
    reg.command(make_command("note_record_stop", Mode::Sync, {"title"}, [](App& app, std::optional<std::string> title) -> Result<Json> {
        return memo_stop(app, title);
    }));
    // A recording of unknown length is read through (seconds for hours of MP3): off the main
    // thread, so the window is not held up meanwhile.
    reg.command(make_command("audio_peaks", Mode::Async, {"path", "buckets"},
                             [](App& app, std::string path, std::optional<std::uint64_t> buckets) -> Result<Json> {
                                 auto peaks = TRY(compute_audio_peaks(path, static_cast<std::size_t>(std::min<std::uint64_t>(buckets.value_or(kMemoPeaks), 100000)),
                                                                      [&app] { return app.tasks().stopping(); }));
                                 return Json{{"peaks", peaks_json(peaks.peaks)}, {"seconds", number_json(peaks.seconds)}};
                             }));
    reg.on_quit("memo", [](App& app) { memo_cancel(app); });
}

}  // namespace harlum
