#pragma once
// What a sound file must declare before anything decodes it, and the sentence a file that cannot
// be read as sound gets. The application and the helper read sound through different libraries;
// both check the same bounds and say the same sentence, so one file gets one answer everywhere.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace harlum::audio_format {

inline constexpr std::string_view kUnreadable = "this file has no audio track we can read";

// Below any recording's rate: a file that declares less would expand into hours of samples
// when it is brought to a speech model's rate (an 80 KB file at 1 Hz holds 11 hours).
inline constexpr std::int64_t kMinRate = 1000;
// Far above any recording's rate; a resampler's filter grows with the ratio of the rates.
inline constexpr std::int64_t kMaxRate = 3'072'000;
inline constexpr std::int64_t kMaxChannels = 256;

// The sentence for a declared format no recording has; nothing when it can be read.
inline std::optional<std::string> implausible(std::int64_t rate, std::int64_t channels) {
    if (channels < 1 || channels > kMaxChannels) return std::string(kUnreadable);
    if (rate < kMinRate || rate > kMaxRate)
        return std::string(kUnreadable) + ": its sample rate of " + std::to_string(rate) + " Hz is one no recording has";
    return std::nullopt;
}

}  // namespace harlum::audio_format
