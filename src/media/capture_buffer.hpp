#pragma once
// Captured sound in memory: a growing buffer of mono float samples that a capture thread
// appends to while others read its level and length, and the conversions capture needs.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace harlum {

struct SampleBuffer {
    std::mutex mutex;
    std::vector<float> samples;  // mono, nominally -1..1 (not clamped)
};

struct CapturedAudio {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

// Appends the frame means of interleaved samples (a short last frame is divided by its length).
void append_mono_samples(SampleBuffer& buffer, std::span<const float> interleaved, unsigned channels);
// Signed 16-bit samples as floats: value / 32768.
std::vector<float> i16_to_float(std::span<const std::int16_t> samples);
// RMS of the last min(n, rate * window_ms / 1000) samples; 0 for fewer than 16.
float level_of(std::span<const float> samples, std::uint32_t rate, unsigned window_ms);

}  // namespace harlum
