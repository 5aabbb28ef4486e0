/*
 * Reads level and length off a recording, holding its buffer's mutex because the capture may still
 * be adding samples.
 */
#include "platform/microphone.hpp"

#include <algorithm>

namespace harlum {

float recording_level(const MicRecording& recording, unsigned window_ms) {
    std::lock_guard lock(recording.buffer->mutex);
    return level_of(recording.buffer->samples, recording.sample_rate, window_ms);
}

float recording_seconds(const MicRecording& recording) {
    std::lock_guard lock(recording.buffer->mutex);
    // Samples are mono, so 96000 at 48000 Hz are 2 seconds; a rate of 0 divides by 1.
    return static_cast<float>(recording.buffer->samples.size()) / static_cast<float>(std::max<std::uint32_t>(recording.sample_rate, 1));
}

Result<CapturedAudio> stop_recorder(std::shared_ptr<MicRecording> recording) { return recording->stop(); }

}  // namespace harlum
