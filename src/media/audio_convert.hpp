#pragma once
// Decoding any audio the FFmpeg libraries read into a 16-bit PCM WAV file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.hpp"

namespace harlum {

// Decodes the first audio stream of `input`, resamples it to `rate` and `channels` (the
// source's channel count when not given) and writes it to `output`. The error is the decoder's
// own description.
Result<void> convert_to_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                            std::uint32_t rate, std::optional<std::uint8_t> channels);

// The first audio stream of a file decoded a block at a time, to its real end: for a stream whose
// header only estimates its length (an MP3 without a frame count, or with a frame index that does
// not follow time), where the samples themselves are the only true measure.
class DecodedAudio {
public:
    static Result<DecodedAudio> open(const std::filesystem::path& path);
    DecodedAudio(DecodedAudio&&) noexcept;
    DecodedAudio& operator=(DecodedAudio&&) noexcept;
    ~DecodedAudio();

    int channels() const;
    std::uint32_t sample_rate() const;
    // Up to `frames` frames, interleaved, at the stream's declared rate and channel count (a part
    // that changes its format midway is converted to them); empty at the end.
    Result<void> read(std::vector<float>& out, std::size_t frames);

private:
    struct State;
    DecodedAudio() = default;
    std::unique_ptr<State> state_;
};

// Rewrites a WAV file whose header is not the plain 16-byte PCM "fmt " chunk, through the
// sibling "<stem>.plain.wav".
Result<void> ensure_plain_wav(const std::filesystem::path& path);

}  // namespace harlum
