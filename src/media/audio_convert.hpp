#pragma once
// Decoding any audio the FFmpeg libraries read into a 16-bit PCM WAV file.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace harlum {

// Decodes the first audio stream of `input`, resamples it to `rate` and `channels` (the
// source's channel count when not given) and writes it to `output`. The error is the decoder's
// own description.
Result<void> convert_to_wav(const std::filesystem::path& input, const std::filesystem::path& output,
                            std::uint32_t rate, std::optional<std::uint8_t> channels);

// Rewrites a WAV file whose header is not the plain 16-byte PCM "fmt " chunk, through the
// sibling "<stem>.plain.wav".
Result<void> ensure_plain_wav(const std::filesystem::path& path);

}  // namespace harlum
