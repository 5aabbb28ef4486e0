#pragma once
// Recording the default microphone into memory. One implementation per sound system
// (PulseAudio today, which PipeWire also serves); callers see only this interface. A recording
// owns its capture, which down-mixes to mono floats at the device's rate into its buffer.
#include <cstdint>
#include <memory>

#include "base/result.hpp"
#include "media/capture_buffer.hpp"

namespace harlum {

struct MicRecording {
    std::shared_ptr<SampleBuffer> buffer;
    std::uint32_t sample_rate = 0;
    // Unique within the process, so a watcher can tell its own recording from a later one.
    std::uint64_t serial = 0;

    MicRecording() = default;
    MicRecording(const MicRecording&) = delete;
    MicRecording& operator=(const MicRecording&) = delete;
    // Dropping a recording that was not stopped ends its capture; the samples are lost.
    virtual ~MicRecording() = default;
    // Ends the capture and returns the samples. Blocks until the capture has ended.
    virtual Result<CapturedAudio> stop() = 0;
};

// Starts the default microphone; waits at most 6 s for it to run.
Result<std::shared_ptr<MicRecording>> start_microphone();
// Root mean square of the newest `window_ms` of samples; 0 with fewer than 16 samples.
float recording_level(const MicRecording& recording, unsigned window_ms);
float recording_seconds(const MicRecording& recording);
// Ends the capture and returns the samples.
Result<CapturedAudio> stop_recorder(std::shared_ptr<MicRecording> recording);

}  // namespace harlum
