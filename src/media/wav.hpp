#pragma once
// WAV files: a reader for any PCM or float WAV and a writer of 16-bit PCM with a plain
// 16-byte "fmt " chunk.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace harlum {

struct WavInfo {
    int channels = 0;
    std::uint32_t sample_rate = 0;
    bool floating = false;
};

// A sound file read a block at a time, so that memory never grows with the recording's length.
// A file that is not sound, or declares a format no recording has, is refused with the one
// sentence every reader of sound gives. A WAV whose RIFF and data sizes were never filled in (0, or
// 0xFFFFFFFF, as a recorder stopped before it rewrote its header leaves them) is read to the end of
// the file; an MP3, whose length the header at best estimates, is decoded to its real end.
class WavReader {
public:
    static Result<WavReader> open(const std::filesystem::path& path);
    WavReader(WavReader&&) noexcept;
    WavReader& operator=(WavReader&&) noexcept;
    ~WavReader();

    const WavInfo& info() const { return info_; }
    std::size_t channels() const { return static_cast<std::size_t>(info_.channels); }
    // The frames the header declares: a header may promise more than the file holds, or less.
    // 0 when the length is not known before the file is read through.
    std::int64_t declared_frames() const { return declared_; }
    // Whether the header states the length (as opposed to none, or an estimate); only then do
    // positions found by seeking follow time.
    bool length_known() const { return length_known_; }
    bool seekable() const { return seekable_; }

    // Up to `frames` frames, interleaved, integers scaled to -1..1; `out` is resized to what was
    // read, empty at the end.
    Result<void> read(std::vector<float>& out, std::size_t frames);
    // The same frames mixed down to one channel (each frame's samples summed and divided by the
    // channel count).
    Result<void> read_mono(std::vector<float>& out, std::size_t frames);
    // The same frames as 16-bit values, as read_wav_pcm16 gives them.
    Result<void> read_pcm16(std::vector<std::int16_t>& out, std::size_t frames);
    // False when the frame lies past what the file holds.
    bool seek(std::int64_t frame);

private:
    struct Handle;
    WavReader() = default;
    std::unique_ptr<Handle> handle_;
    WavInfo info_;
    std::int64_t declared_ = 0;
    bool length_known_ = false;
    bool seekable_ = false;
    std::vector<float> block_;
};

struct WavSamples {
    WavInfo info;
    std::vector<float> samples;  // interleaved, integers scaled to -1..1
};

// The whole file, for short recordings (speech made here, test fixtures): grown by what is read,
// never sized by what the header declares.
Result<WavSamples> read_wav(const std::filesystem::path& path);
// Interleaved samples as 16-bit values (floats clamped and scaled by 32767, truncated), at most
// `max_frames` frames of them.
Result<std::vector<std::int16_t>> read_wav_pcm16(const std::filesystem::path& path, WavInfo& info,
                                                 std::size_t max_frames = SIZE_MAX);

// The length of the audio, from the file's header.
Result<double> wav_header_seconds(const std::filesystem::path& path);
// The length of the audio the file holds, read through to its end.
Result<double> wav_seconds_read(const std::filesystem::path& path);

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
