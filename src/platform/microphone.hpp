#pragma once
// Recording the default microphone into memory through PulseAudio (which PipeWire also
// serves). Each recording owns one capture thread with its own PulseAudio main loop; the
// stream's callback down-mixes to mono floats at the device's rate and appends them under a lock.
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct SampleBuffer {
    std::mutex mutex;
    std::vector<float> samples;  // mono, nominally -1..1 (not clamped)
};

struct CapturedAudio {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

// Tells a capture thread to end: fired by stop_recorder, or by dropping the recording.
struct StopSignal;

struct MicRecording {
    std::shared_ptr<StopSignal> stop;
    std::shared_ptr<SampleBuffer> buffer;
    std::optional<std::thread> thread;
    std::future<Result<CapturedAudio>> result;
    std::uint32_t sample_rate = 0;
    // Unique within the process, so a watcher can tell its own recording from a later one.
    std::uint64_t serial = 0;

    MicRecording() = default;
    MicRecording(const MicRecording&) = delete;
    MicRecording& operator=(const MicRecording&) = delete;
    // Dropping a recording that was not stopped ends its capture thread; the samples are lost.
    ~MicRecording();
};

// Starts the default microphone; waits at most 6 s for it to run.
Result<std::shared_ptr<MicRecording>> start_microphone();
// Root mean square of the newest `window_ms` of samples; 0 with fewer than 16 samples.
float recording_level(const MicRecording& recording, unsigned window_ms);
float recording_seconds(const MicRecording& recording);
// Ends the capture thread and returns the samples. Blocks until the thread has ended.
Result<CapturedAudio> stop_recorder(std::shared_ptr<MicRecording> recording);

// Appends the frame means of interleaved samples (a short last frame is divided by its length).
void append_mono_samples(SampleBuffer& buffer, std::span<const float> interleaved, unsigned channels);
// Signed 16-bit samples as floats: value / 32768.
std::vector<float> i16_to_float(std::span<const std::int16_t> samples);
// RMS of the last min(n, rate * window_ms / 1000) samples; 0 for fewer than 16.
float level_of(std::span<const float> samples, std::uint32_t rate, unsigned window_ms);

}  // namespace harlum
