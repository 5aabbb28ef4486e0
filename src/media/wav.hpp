#pragma once
// WAV files: a reader for any PCM or float WAV and a writer of 16-bit PCM with a plain
// 16-byte "fmt " chunk.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct WavInfo {
    int channels = 0;
    std::uint32_t sample_rate = 0;
    bool floating = false;
};

struct WavSamples {
    WavInfo info;
    std::vector<float> samples;  // interleaved, integers scaled to -1..1
};

Result<WavSamples> read_wav(const std::filesystem::path& path);
// Interleaved samples as 16-bit values (floats clamped and scaled by 32767, truncated).
Result<std::vector<std::int16_t>> read_wav_pcm16(const std::filesystem::path& path, WavInfo& info);

// The length of the audio, from the file's header.
Result<double> wav_header_seconds(const std::filesystem::path& path);

std::int16_t pcm16_from_float(float sample);

class WavWriter {
public:
    static Result<WavWriter> create(const std::filesystem::path& path, int channels, std::uint32_t sample_rate);
    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&&) = delete;
    ~WavWriter();

    // For a writer created before the channel count was known; only before finish().
    void set_channels(int channels) { channels_ = channels; }
    Result<void> write(std::span<const std::int16_t> interleaved);
    // Fills in the chunk sizes and closes the file.
    Result<void> finish();

private:
    WavWriter(std::FILE* file, std::filesystem::path path) : file_(file), path_(std::move(path)) {}
    std::FILE* file_ = nullptr;
    std::filesystem::path path_;
    std::uint64_t data_bytes_ = 0;
    int channels_ = 0;
    std::uint32_t rate_ = 0;
};

// Writes a whole file of 16-bit samples.
Result<void> write_wav_pcm16(const std::filesystem::path& path, int channels, std::uint32_t sample_rate,
                             std::span<const std::int16_t> interleaved);

}  // namespace harlum
