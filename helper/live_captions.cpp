// live-captions: listens to the microphone or to what the computer plays, and writes caption
// lines (interim text, final text at each pause, levels, warnings) until its stop file appears.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/locale.hpp"
#include "commands.hpp"
#include "silence_gate.hpp"
#include "streaming_recognizer.hpp"

namespace trellick {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 16000;
constexpr size_t kBufferFrames = 320;  // 20 ms
constexpr auto kSlice = 20ms;
constexpr auto kUtteranceQuiet = 550ms;
constexpr auto kLongestUtterance = 55s;
constexpr auto kWarnAfter = 6s;
constexpr auto kLevelEvery = 200ms;
constexpr auto kLongestRun = std::chrono::hours(8);
constexpr float kSoundPeak = 0.004f;
constexpr double kFirstBufferWait = 3;

// What the capture thread hands to the main loop, under one lock.
struct Captured {
    std::mutex mutex;
    std::vector<std::int16_t> pending;
    std::uint64_t buffers = 0;
    Clock::time_point last_sound;
    std::atomic<bool> stopping{false};
    std::atomic<bool> announced{false};  // no level line may come before the started line
};

void capture_loop(pa_simple* stream, Captured& shared) {
    std::vector<std::int16_t> buffer(kBufferFrames);
    float peak_level = 0;
    auto last_level = Clock::now();
    bool reported = false;
    while (!shared.stopping) {
        int err = 0;
        if (pa_simple_read(stream, buffer.data(), buffer.size() * sizeof(std::int16_t), &err) < 0) {
            if (!reported && !shared.stopping) emit_json_line(Json{{"error", std::string("the sound stream stopped: ") + pa_strerror(err)}});
            reported = true;
            std::this_thread::sleep_for(200ms);
            continue;
        }
        int peak_sample = 0;
        for (auto s : buffer) peak_sample = std::max(peak_sample, std::abs(static_cast<int>(s)));
        float peak = static_cast<float>(peak_sample) / 32768.0f;
        std::uint64_t buffers = 0;
        auto now = Clock::now();
        {
            std::lock_guard lock(shared.mutex);
            shared.pending.insert(shared.pending.end(), buffer.begin(), buffer.end());
            buffers = ++shared.buffers;
            if (peak > kSoundPeak) shared.last_sound = now;
        }
        peak_level = std::max(peak_level, peak);
        if (now - last_level > kLevelEvery && shared.announced) {
            if (!shared.stopping) emit_json_line(Json{{"level", static_cast<double>(peak_level)}, {"buffers", buffers}});
            peak_level = 0;
            last_level = now;
        }
    }
}

// The recogniser's utterances: interim text, the end-of-utterance rule, and restarts after
// failures (a repeated failure is written once; three within a second end the run).
class Utterances {
public:
    explicit Utterances(StreamingRecognizer& rec) : rec_(rec) { restart(); }

    void feed(std::span<const std::int16_t> samples) {
        if (!open_) return restart();
        if (auto r = rec_.feed(samples); !r) failed(r.error().message);
    }

    void poll_interim(Clock::time_point now) {
        if (!open_) return;
        auto text = rec_.interim();
        if (text != last_partial_) {
            last_partial_ = text;
            last_change_ = now;
            emit_json_line(Json{{"partial", text}});
        }
    }

    void apply_end_rule(Clock::time_point now) {
        if (!open_) return;
        bool paused = !last_partial_.empty() && now - last_change_ > kUtteranceQuiet;
        if (!paused && now - started_ <= kLongestUtterance) return;
        auto text = rec_.end_utterance();
        open_ = false;
        if (!text) return failed(text.error().message);
        if (!text->empty()) emit_json_line(Json{{"final", true}, {"text", *text}});
        restart();
    }

    void cancel() {
        if (open_) (void)rec_.end_utterance();
        open_ = false;
    }

private:
    void restart() {
        auto now = Clock::now();
        last_partial_.clear();
        last_change_ = started_ = now;
        if (auto r = rec_.begin_utterance(); !r) return failed(r.error().message);
        open_ = true;
    }

    void failed(const std::string& message) {
        open_ = false;
        auto now = Clock::now();
        failures_.push_back(now);
        while (!failures_.empty() && now - failures_.front() > 1s) failures_.pop_front();
        if (failures_.size() >= 3) fail_with_code(message, kExitFailure);
        if (message != last_error_) emit_json_line(Json{{"error", message}});
        last_error_ = message;
    }

    StreamingRecognizer& rec_;
    bool open_ = false;
    std::string last_partial_;
    std::string last_error_;
    Clock::time_point last_change_, started_;
    std::deque<Clock::time_point> failures_;
};

pa_simple* open_source(bool system) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(kBufferFrames * sizeof(std::int16_t));
    int err = 0;
    // The sound server resamples and mixes down to what the recogniser takes.
    pa_simple* stream = pa_simple_new(nullptr, "trellick", PA_STREAM_RECORD, system ? "@DEFAULT_MONITOR@" : nullptr,
                                      "live captions", &spec, nullptr, &attr, &err);
    if (!stream) {
        using harlum::ErrorKind;
        int code = system ? kExitCaptureRefused : kExitAccessRefused;
        // Without a server neither the microphone nor this computer's sound can be heard: that
        // is the cause to name, not the device.
        if (err == PA_ERR_CONNECTIONREFUSED || err == PA_ERR_TIMEOUT || err == PA_ERR_CONNECTIONTERMINATED)
            fail_with_kind(ErrorKind::unavailable, "no sound server answered", code, harlum::lacks::kSoundServer);
        if (system)
            fail_with_kind(ErrorKind::unavailable, std::string("this computer's sound cannot be captured: ") + pa_strerror(err), code);
        fail_with_kind(ErrorKind::unavailable, std::string("the microphone is not available: ") + pa_strerror(err), code,
                       harlum::lacks::kMicrophone);
    }
    return stream;
}

}  // namespace

void cmd_live_captions() {
    std::string source = option_value("--source").value_or("mic");
    auto stop_file = option_value("--stop-file");
    std::string locale = option_value("--locale").value_or(harlum::environment_locale());
    // The recogniser takes no phrase list: a vocabulary is accepted and not used.
    (void)comma_list_option("--vocab", true);
    emit_json_line(Json{{"event", "starting"}, {"source", source}});

    if (!recogniser_supports(locale)) fail_with_code("recognizer unavailable for " + locale, kExitFailure);
    Captured shared;
    shared.last_sound = Clock::now();

    // Loading the recogniser takes seconds. The capture runs first and "started" follows its first
    // buffer, so that what is said from the announcement on is kept; it waits in `shared.pending`
    // until the recogniser is ready.
    pa_simple* stream = open_source(source == "system");
    // The capture thread may sit in a read that never returns (a source without audio); the
    // process ends without waiting for it.
    std::thread(capture_loop, stream, std::ref(shared)).detach();
    wait_until(
        [&] {
            std::lock_guard lock(shared.mutex);
            return shared.buffers > 0;
        },
        kFirstBufferWait);
    emit_json_line(Json{{"event", "started"}, {"source", source}, {"locale", locale}});
    shared.announced = true;

    auto finish = [&] {
        shared.stopping = true;
        remove_stop_file(stop_file);
        emit_json_line(Json{{"event", "stopped"}});
        std::fflush(nullptr);
        std::_Exit(kExitOk);
    };
    if (stop_file_present(stop_file)) finish();

    auto recognizer = open_streaming_recognizer(locale);
    if (!recognizer) fail_with_code("recognizer unavailable for " + locale, kExitFailure);
    auto created = Clock::now();
    {
        // The silence warning counts from the set-up, as the no-audio one does.
        std::lock_guard lock(shared.mutex);
        shared.last_sound = std::max(shared.last_sound, created);
    }
    Utterances utterances(*recognizer);
    SilenceGate gate(kRate);

    auto deadline = Clock::now() + kLongestRun;
    bool warned = false;
    unsigned slice = 0;
    std::vector<std::int16_t> batch;
    while (!stop_file_present(stop_file) && Clock::now() < deadline) {
        std::this_thread::sleep_for(kSlice);
        std::uint64_t buffers = 0;
        Clock::time_point last_sound;
        {
            std::lock_guard lock(shared.mutex);
            batch.swap(shared.pending);
            buffers = shared.buffers;
            last_sound = shared.last_sound;
        }
        auto now = Clock::now();
        if (!batch.empty()) gate.push(batch, [&](std::size_t, std::span<const std::int16_t> run) { utterances.feed(run); });
        // Reading the interim text costs a search over the lattice: five times a second is
        // plenty for captions and for the pause rule.
        if (++slice % 5 == 0) utterances.poll_interim(now);
        batch.clear();
        utterances.apply_end_rule(now);
        if (!warned && now - created > kWarnAfter) {
            if (buffers == 0) {
                warned = true;
                emit_json_line(Json{{"error", "No audio is reaching Harlum. Check the input device in the sound settings."}});
            } else if (now - last_sound > kWarnAfter) {
                warned = true;
                emit_json_line(Json{{"error", "The input is silent. Check that the right microphone is selected and not muted."}});
            }
        }
    }
    utterances.cancel();
    finish();
}

}  // namespace trellick
