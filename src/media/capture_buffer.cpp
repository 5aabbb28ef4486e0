/*
 * Mixes interleaved sound down into a shared mono buffer, turns 16-bit samples into floats and
 * measures the loudness of the newest samples. Appending holds the buffer's mutex throughout, but
 * the level is taken from a bare span without locking, so a caller measuring a live buffer must
 * hold the mutex itself.
 */
#include "media/capture_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace harlum {

void append_mono_samples(SampleBuffer& buffer, std::span<const float> interleaved, unsigned channels) {
    // A channel count of 0 is taken as 1, because a step of 0 would never advance the loop.
    size_t frame = std::max(channels, 1u);
    std::lock_guard lock(buffer.mutex);
    for (size_t i = 0; i < interleaved.size(); i += frame) {
        size_t len = std::min(frame, interleaved.size() - i);
        float sum = -0.0f;
        for (size_t j = 0; j < len; ++j) sum += interleaved[i + j];
        buffer.samples.push_back(sum / static_cast<float>(len));
    }
}

std::vector<float> i16_to_float(std::span<const std::int16_t> samples) {
    std::vector<float> out;
    out.reserve(samples.size());
    for (auto s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
    return out;
}

float level_of(std::span<const float> samples, std::uint32_t rate, unsigned window_ms) {
    size_t n = samples.size();
    if (n < 16) return 0.0f;
    // At 48000 Hz a 100 ms window is 4800 samples; the product is formed in 64 bits so that a long
    // window cannot overflow it.
    size_t k = std::min<size_t>(n, static_cast<size_t>(static_cast<std::uint64_t>(rate) * window_ms / 1000));
    if (k == 0) return 0.0f;
    double sum = 0;
    for (size_t i = n - k; i < n; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return static_cast<float>(std::sqrt(sum / static_cast<double>(k)));
}

}  // namespace harlum
